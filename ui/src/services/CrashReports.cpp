/*
 * Records a backtrace when the process crashes and posts it later to an event-logging service.
 * installCrashHandler prepares paths, stack and signal actions in advance, because the handler may
 * neither allocate nor lock; writeCrashLog then works from those fixed buffers alone. Sending is a
 * separate step in ordinary code: runCrashReportRoutine calls a custom routine or sendCrashReport,
 * which reads the endpoint from the settings, wraps the log in JSON and posts it. The log file
 * links the two halves and is deleted once the service accepts the report.
 */
#include "ui/services/CrashReports.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <juce_cryptography/juce_cryptography.h>
#include <re2/re2.h>

#include "ui/services/ServiceAddress.h"
#include "ui/services/Settings.h"
#include "ui/services/SystemOpen.h"

namespace
{
// Everything the crash handler touches is fixed when it is installed.
constexpr std::size_t maxPathLength = 4096;
// Starts zeroed; an empty path tells writeCrashLog that no handler has been set up.
char crashLogPath[maxPathLength];
char crashLogFolder[maxPathLength];
std::atomic<bool> handlerInstalled{false};
// The handler runs on its own stack, so that a stack overflow is reported too.
alignas(16) char handlerStack[64 * 1024];

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int maxFrames = 64;

void writeAll(int fd, const char* data, std::size_t length)
{
    // write may take only part of the data, so the loop continues from where it stopped. An error
    // ends the output quietly, as the handler has nowhere to report it.
    while (length > 0)
    {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= (std::size_t)n;
    }
}

void writeNumber(int fd, unsigned value)
{
    char digits[12];
    int start = (int)sizeof(digits);
    // Digits are filled in from the end of the buffer: 42 puts '2' in digits[11] and '4' in
    // digits[10], then two characters are written. The loop runs at least once, so 0 prints as
    // "0".
    do
    {
        digits[--start] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0 && start > 0);
    writeAll(fd, digits + start, sizeof(digits) - (std::size_t)start);
}

// Creates the log's folder and its parents, like mkdir -p.
void createLogFolder()
{
    char path[maxPathLength];
    const std::size_t n = std::strlen(crashLogFolder);
    std::memcpy(path, crashLogFolder, n + 1);
    // Starting at 1 skips the leading slash. For "/a/b" the loop creates "/a" and the call after
    // it creates "/a/b". Results are ignored because existing folders fail too; a folder that is
    // really missing shows up when the log cannot be opened.
    for (std::size_t i = 1; i < n; ++i)
    {
        if (path[i] != '/')
            continue;
        path[i] = '\0';
        ::mkdir(path, 0700);
        path[i] = '/';
    }
    ::mkdir(path, 0700);
}

void onCrashSignal(int signalNumber)
{
    writeCrashLog(nullptr);
    // The handler was reset to the default action on entry: the signal ends the process once this
    // handler returns (a fault re-executes and ends it at once).
    ::raise(signalNumber);
}

juce::String settingsNameOf(const CrashReport::Identity& identity)
{
    return identity.module.isNotEmpty() ? identity.module : juce::String("Ombra");
}
} // namespace

void installCrashHandler()
{
    if (handlerInstalled.exchange(true))
        return;
    // Building these strings allocates, so it has to happen now and not in the handler.
    const std::string log = getCrashLogFile().getFullPathName().toStdString();
    const std::string folder = getAppDataFolder().getFullPathName().toStdString();
    // The limit is exclusive to leave room for the terminating zero, which the copies below
    // include.
    if (log.size() >= maxPathLength || folder.size() >= maxPathLength)
        return;
    std::memcpy(crashLogPath, log.c_str(), log.size() + 1);
    std::memcpy(crashLogFolder, folder.c_str(), folder.size() + 1);

    // The first backtrace loads the unwinder, which allocates; it must not happen inside the handler.
    void* frames[maxFrames];
    ::backtrace(frames, maxFrames);

    // sigaltstack applies to the calling thread; handlers on threads without an alternate stack
    // run on the normal one.
    stack_t stack{};
    stack.ss_sp = handlerStack;
    stack.ss_size = sizeof(handlerStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, so the same signal raised again while the
    // log is being written ends the process instead of starting over. SA_ONSTACK selects the stack
    // registered above.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int s : crashSignals)
        ::sigaction(s, &action, nullptr);
}

void writeCrashLog(void*)
{
    // Only async-signal-safe calls from here on: no allocation, no locks, no stdio.
    if (crashLogPath[0] == '\0')
        return;
    ::unlink(crashLogPath);
    createLogFolder();
    // The 0600 mode takes effect only when the file is created, which is why the old log is
    // unlinked first. O_NOFOLLOW makes the open fail if a symbolic link stands at that path.
    const int fd = ::open(crashLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    // Frames are written one at a time to put the index before each, as in "0: " followed by the
    // symbol line. backtrace_symbols_fd writes straight to the descriptor, whereas
    // backtrace_symbols would allocate.
    for (int i = 0; i < count; ++i)
    {
        writeNumber(fd, (unsigned)i);
        writeAll(fd, ": ", 2);
        ::backtrace_symbols_fd(frames + i, 1, fd);
    }
    ::close(fd);
}

juce::File getCrashLogFile()
{
    return getAppDataFolder().getChildFile("crashLog");
}

void discardCrashLog()
{
    const auto log = getCrashLogFile();
    if (log.existsAsFile())
        log.deleteFile();
}

void showCrashLog()
{
    const auto log = getCrashLogFile();
    if (log.existsAsFile())
        QLN::openWithDefaultProgram(log);
}

namespace
{
// A function-local static exists from its first use, so a routine can be set even during static
// initialisation. No lock guards it: setting and running must not overlap.
std::function<void()>& crashReportRoutine()
{
    static std::function<void()> routine;
    return routine;
}
} // namespace

void setCrashReportRoutine(std::function<void()> routine)
{
    // An empty function brings back the default, sendCrashReport.
    crashReportRoutine() = std::move(routine);
}

void runCrashReportRoutine()
{
    if (auto& routine = crashReportRoutine())
        routine();
    else
        sendCrashReport();
}

void sendCrashReport()
{
    const auto identity = CrashReport::currentIdentity();
    juce::PropertiesFile settings(makeSettingsOptions(settingsNameOf(identity)));
    CrashReport::send(CrashReport::readEndpoint(settings), identity);
}

std::string stripHexAddresses(const std::string& text)
{
    // The space before the address is part of the match, so "lib 0x1f main" becomes "lib main". An
    // address after another character, as in "[0x1f]", stays.
    static const RE2 address(" 0x[0-9a-fA-F]+");
    std::string result = text;
    RE2::GlobalReplace(&result, address, "");
    return result;
}

juce::String normaliseStackTrace(const juce::String& text)
{
    return juce::String::fromUTF8(stripHexAddresses(text.toStdString()).c_str());
}

namespace CrashReport
{
Endpoint readEndpoint(juce::PropertySet& settings)
{
    // Missing entries become empty strings and an id of 0; sendLog later refuses an empty key or
    // token.
    Endpoint e;
    e.host = settings.getValue(SettingsKeys::crashReportHost).trim();
    e.appId = settings.getValue(SettingsKeys::crashReportAppId).getLargeIntValue();
    e.apiKey = settings.getValue(SettingsKeys::crashReportApiKey).trim();
    e.clientToken = settings.getValue(SettingsKeys::crashReportClientToken).trim();
    return e;
}

Identity currentIdentity()
{
    // Without a running JUCE application object, as in a plug-in inside a host, the fixed name and
    // version are used.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return {app->getApplicationName(), app->getApplicationVersion()};
    return {"Ombra", OMBRA_VERSION_STRING};
}

juce::String deviceIdFor(juce::int64 macAddress)
{
    juce::uint8 bytes[8];
    // The bytes are taken lowest first by shifting, so the hash does not depend on the machine's
    // byte order: 0x0102 gives 2, 1, then zeros.
    for (int i = 0; i < 8; ++i)
        bytes[i] = (juce::uint8)(((juce::uint64)macAddress >> (8 * i)) & 0xff);
    const auto digest = juce::SHA256(bytes, sizeof(bytes)).getRawData();
    juce::BigInteger bits;
    // Keeps the first 100 bits of the digest: bytes 0 to 11 and the low half of byte 12. That
    // makes at most 25 hex digits, fewer when the top ones are zero.
    for (int bit = 0; bit < 100; ++bit)
        if ((((const juce::uint8*)digest.getData())[bit / 8] >> (bit % 8)) & 1)
            bits.setBit(bit);
    return bits.toString(16).toLowerCase();
}

juce::String currentDeviceId()
{
    const auto addresses = juce::MACAddress::getAllAddresses();
    // The id follows the first address listed, so it changes if another comes first. Machines that
    // list none share the id of the null address.
    return deviceIdFor(addresses.isEmpty() ? juce::MACAddress().toInt64()
                                           : addresses.getReference(0).toInt64());
}

juce::String buildReport(juce::int64 appId, const Identity& identity, juce::int64 seconds,
                         const juce::String& sessionId, const juce::String& deviceId, const juce::String& log)
{
    // The document is nested from the inside out: extra goes into the event, the event into the
    // one-element data array, and that into doc. Each var holds its own reference to the object it
    // wraps.
    juce::DynamicObject::Ptr extra(new juce::DynamicObject());
    extra->setProperty("os", juce::SystemStats::getOperatingSystemName());
    extra->setProperty("os_version", juce::SystemStats::getDeviceDescription());
    extra->setProperty("is_64_bit_os", juce::SystemStats::isOperatingSystem64Bit());
    extra->setProperty("version", identity.version);
    extra->setProperty("git_hash", sourceRevision());
    extra->setProperty("stacktrace", log);
    // Load addresses can differ between runs, so this copy lets equal crashes be matched; the raw
    // trace is kept beside it.
    extra->setProperty("stacktrace_normalized", normaliseStackTrace(log));

    juce::DynamicObject::Ptr event(new juce::DynamicObject());
    event->setProperty("name", "ombrasono_crash");
    event->setProperty("time", seconds);
    event->setProperty("module", identity.module);
    event->setProperty("extra", juce::var(extra.get()));

    juce::Array<juce::var> data;
    data.add(juce::var(event.get()));

    juce::DynamicObject::Ptr doc(new juce::DynamicObject());
    doc->setProperty("app_id", appId);
    doc->setProperty("app_ver", identity.version);
    doc->setProperty("time", seconds);
    doc->setProperty("session_id", sessionId);
    doc->setProperty("seq", 1);
    doc->setProperty("log_type", "client_event");
    doc->setProperty("device_id", deviceId);
    doc->setProperty("data", data);
    return juce::JSON::toString(juce::var(doc.get()), false, 20);
}

juce::String sourceRevision()
{
    return OMBRA_GIT_HASH;
}

bool post(const Endpoint& endpoint, const juce::String& report)
{
    // The credentials travel in the body; a redirect would post them on to another address, so none is
    // followed.
    const juce::URL url = juce::URL(endpoint.host.trimCharactersAtEnd("/") + "/logging_client_events")
                              .withParameter("api_key", endpoint.apiKey)
                              .withParameter("client_token", endpoint.clientToken)
                              .withParameter("message", report);
    // Stays 0 when no HTTP response arrives, and the log line below then leaves the status out.
    int status = 0;
    auto stream =
        url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                  .withConnectionTimeoutMs(3000)
                                  .withNumRedirectsToFollow(0)
                                  .withStatusCode(&status));
    if (stream != nullptr)
        stream->readEntireStreamAsString();
    // A stream can exist for an error reply as well, so the status decides. An unfollowed redirect
    // such as 302 counts as not accepted.
    const bool accepted = stream != nullptr && status >= 200 && status < 300;
    juce::Logger::writeToLog("crash report " + juce::String(accepted ? "accepted" : "not accepted") +
                             (status > 0 ? " (HTTP " + juce::String(status) + ")" : juce::String()));
    return accepted;
}

bool sendLog(const Endpoint& endpoint, const std::function<juce::String(const juce::String& log)>& makeReport)
{
    const auto log = getCrashLogFile();
    if (!log.existsAsFile())
        return false;
    // Refusing here leaves the log in place, so it can still be sent once the settings are
    // complete.
    if (!QLN::isAllowedServiceAddress(endpoint.host) || endpoint.apiKey.isEmpty() ||
        endpoint.clientToken.isEmpty())
    {
        juce::Logger::writeToLog("crash report not sent: no usable event-logging service in the settings");
        return false;
    }

    // The inner block closes the file before discardCrashLog may delete it.
    juce::String text;
    {
        juce::FileInputStream in(log);
        if (!in.openedOk())
            return false;
        text = in.readEntireStreamAsString();
    }
    const juce::String report = makeReport(text);
    juce::Logger::writeToLog("sending crash dump");
    juce::Logger::writeToLog(report);

    const bool accepted = post(endpoint, report);
    // After a failed post the log remains for another attempt.
    if (accepted)
        discardCrashLog();
    return accepted;
}

bool send(const Endpoint& endpoint, const Identity& identity)
{
    // Capturing by reference works because sendLog calls the function before it returns. Each
    // report gets a fresh session id, and the time is cut from milliseconds to whole seconds.
    return sendLog(endpoint,
                   [&](const juce::String& text)
                   {
                       return buildReport(endpoint.appId, identity, juce::Time::currentTimeMillis() / 1000,
                                          juce::Uuid().toDashedString(), currentDeviceId(), text);
                   });
}
} // namespace CrashReport
