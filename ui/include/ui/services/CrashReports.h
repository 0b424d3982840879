#pragma once

// Crash log, crash handler and crash report upload.
//
// A crash writes the crashing thread's stack trace into "crashLog" in the per-user product folder. The
// handler is installed for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT and does only async-signal-safe
// work; the process then ends by the same signal. The next start offers to view, send or discard the log
// (AppHooks, CrashDialog).
// A report goes to the event-logging service named by the settings (https: only); its credentials are
// settings, are posted in the request body and are never logged. The log is deleted only once the
// service has accepted the report.

#include <functional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

// Installs only the crash handler; the log's path is fixed now, from the per-user product folder.
void installCrashHandler();
// The crash handler's work: the current thread's stack trace replaces the crash log. Async-signal-safe
// once installCrashHandler has run; the argument is ignored.
void writeCrashLog(void* exceptionInformation);
void discardCrashLog();
// Opens the crash log with the default program for it.
void showCrashLog();
// Sends the report with the application's settings; the log is deleted when the service accepted it.
void sendCrashReport();
// What the crash dialog's Send button runs: sendCrashReport, unless a plug-in has installed its own
// variant (its module name, version and host in the report). Message thread only.
void setCrashReportRoutine(std::function<void()> routine);
void runCrashReportRoutine();

juce::File getCrashLogFile();
// Removes every " 0x<hex digits>" from a stack trace.
std::string stripHexAddresses(const std::string& text);
juce::String normaliseStackTrace(const juce::String& text);

namespace CrashReport
{
struct Endpoint
{
    juce::String host; // scheme and host of the event-logging service, e.g. "https://events.example.com"
    juce::int64 appId = 0;
    juce::String apiKey;
    juce::String clientToken;
};

// The endpoint from the settings keys SettingsKeys::crashReport...
Endpoint readEndpoint(juce::PropertySet& settings);

struct Identity
{
    juce::String module;  // the application's name
    juce::String version; // the application's version
};

// The running application's name and version; "Ombra" and the suite's version without an application.
Identity currentIdentity();

// The anonymised device identifier: 100 bits of the SHA-256 of the MAC address (as JUCE's 64-bit
// integer, little-endian), in lower-case hexadecimal without leading zeros.
juce::String deviceIdFor(juce::int64 macAddress);
juce::String currentDeviceId();

// The report document (members in the service's order), as multi-line JSON.
juce::String buildReport(juce::int64 appId, const Identity& identity, juce::int64 secondsSinceEpoch,
                         const juce::String& sessionId, const juce::String& deviceId,
                         const juce::String& log);

// The source revision reports carry: the build's commit, shortened to 12 digits, and "+".
juce::String sourceRevision();

// Posts a report document to the endpoint's event-logging path, the credentials and the document
// form-encoded in the body. Follows no redirect and logs only the outcome (never the credentials); true
// when the service answered 2xx.
bool post(const Endpoint& endpoint, const juce::String& report);

// Posts the crash log to the endpoint as the document makeReport builds from the log's text. Follows no
// redirect; true when the service answered 2xx, which also deletes the log. False without a log, without a
// usable endpoint or on any other answer.
bool sendLog(const Endpoint& endpoint,
             const std::function<juce::String(const juce::String& log)>& makeReport);

// sendLog with this application's document.
bool send(const Endpoint& endpoint, const Identity& identity);
} // namespace CrashReport
