// The crash handler in a process that really crashes, and the next start of that application: its dialog
// on screen and the report it sends to a local capture server.
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/FakeXdgOpen.h"
#include "support/FixtureServer.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/CrashReports.h"
#include "ui/services/Settings.h"

extern char** environ;

namespace
{
// writeSettings() stores these three values, the Python check receives them as the expected ones,
// and the tests search the application's log for the first two. They differ from each other so
// that a mix-up of two fields shows.
const juce::String apiKey("0123456789abcdef0123456789abcdef");
const juce::String clientToken("fedcba9876543210fedcba9876543210");
const juce::String appId("1234567890123");

// Starts the helper with XDG_CONFIG_HOME set; returns its process id.
pid_t startHelper(const juce::StringArray& args, const juce::File& configHome)
{
    // The strings own the text that the pointers in envp refer to, so this vector must be complete
    // before the first pointer is taken: growing it may move short strings and leave earlier
    // pointers dangling.
    std::vector<std::string> env;
    // An inherited XDG_CONFIG_HOME is left out, as with two entries of one name it would be open
    // which of them the helper reads. The 16 characters compared include the "=", so a variable
    // whose name merely begins alike is kept.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + configHome.getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn takes no length; both arrays end at a null pointer.
    envp.push_back(nullptr);

    // The helper's path comes first because argv[0] is also the program to run. posix_spawn does
    // not search PATH.
    std::vector<std::string> argStrings{OMBRA_CRASH_HELPER};
    for (const auto& a : args)
        argStrings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Blocks without a time limit until the process ends, and reaps it. The result is the raw wait
// status, to be read with WIFSIGNALED, WIFEXITED and their companions, not an exit code.
int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Polls every 20 ms until the file exists or about `ms` milliseconds have passed; 15000 gives at
// most 750 sleeps. After a timeout the missing file reads as an empty string, so the caller's
// comparison fails and nothing hangs here.
juce::String waitForFile(const juce::File& f, int ms)
{
    for (int waited = 0; waited < ms && !f.existsAsFile(); waited += 20)
        juce::Thread::sleep(20);
    return f.loadFileAsString();
}

class CrashReportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // This folder serves as XDG_CONFIG_HOME for each helper process, so a crash and the starts
        // after it share one log and one settings file without touching the user's own.
        home = makeTempFolder("ombra-crash");
        log = home.getChildFile("Ombra Sonodesk").getChildFile("crashLog");
    }
    void TearDown() override { home.deleteRecursively(); }

    // A real crash of the helper, which leaves the log behind.
    void crashOnce(const char* kind = "segv")
    {
        const int status =
            waitFor(startHelper({"crash", kind, home.getChildFile("allocations").getFullPathName()}, home));
        // A fatal assertion in a helper function ends only that function; the calling test goes on
        // with its next line.
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(log.existsAsFile());
    }

    // The helper's settings, written through the same settings file the application reads.
    void writeSettings(const juce::String& host)
    {
        // The settings path is worked out from the environment of this process, so the variable
        // has to be set here too. The inner block ends the settings object while the variable
        // still points at the temporary folder.
        const ScopedEnv configHome("XDG_CONFIG_HOME", home.getFullPathName());
        {
            juce::PropertiesFile settings(makeSettingsOptions("Ombra Crash Helper"));
            settings.setValue(SettingsKeys::crashReportHost, host);
            settings.setValue(SettingsKeys::crashReportAppId, appId);
            settings.setValue(SettingsKeys::crashReportApiKey, apiKey);
            settings.setValue(SettingsKeys::crashReportClientToken, clientToken);
            // Saved at once, so that the file is on disk before a helper starts; a failed write
            // ends the function here.
            ASSERT_TRUE(settings.saveIfNeeded());
        }
    }

    // What one run of the application left behind: the contents of its ready file, result file and
    // log, and its raw wait status.
    struct Start
    {
        juce::String ready, result, log;
        int status;
    };

    // Starts the application, presses `then` on its dialog, and returns what it reported.
    Start startAndPress(const juce::String& then, const juce::String& name, const juce::File& screenshot = {})
    {
        // Time for a screenshot before the button is pressed.
        const juce::String pressAt(screenshot != juce::File() ? 2500 : 800);
        // `name` has to be new for each start within a test. With a name used before,
        // waitForFile() would find the earlier run's file and return its contents at once.
        const auto ready = home.getChildFile(name + ".ready");
        const auto result = home.getChildFile(name + ".result");
        const auto logFile = home.getChildFile(name + ".log");
        const pid_t pid = startHelper({"start", "--ready-file", ready.getFullPathName(), "--result-file",
                                       result.getFullPathName(), "--log", logFile.getFullPathName(), "--then",
                                       then, "--press-at", pressAt},
                                      home);
        Start s;
        // The order matters: the ready file shows that the dialog has been counted, the screenshot
        // falls between that and the button press, and the result file follows the press.
        s.ready = waitForFile(ready, 15000);
        if (screenshot != juce::File())
            runProgram({"/usr/bin/import", "-window", "root", screenshot.getFullPathName()});
        s.result = waitForFile(result, 20000);
        s.status = waitFor(pid);
        // Read only after the process has ended, so that the last lines it wrote are included.
        s.log = logFile.loadFileAsString();
        return s;
    }

    juce::File home, log;
};

TEST_F(CrashReportTest, CrashWritesTheLogFromItsSignalHandler)
{
    struct Case
    {
        const char* kind;
        int signal;
        const char* frame; // a function the trace names
    };
    // Two ways to die: a memory fault in a function of the helper, and abort(), where the trace
    // names the library function.
    for (const auto c : {Case{"segv", SIGSEGV, "crashHelperFault"}, Case{"abort", SIGABRT, "abort"}})
    {
        SCOPED_TRACE(c.kind);
        // An older log is replaced.
        log.getParentDirectory().createDirectory();
        log.replaceWithText("an older crash\n");
        const auto allocations = home.getChildFile("allocations");
        // The third argument names a file that the test expects not to exist afterwards. If it
        // does, its contents become the failure message.
        const int status = waitFor(startHelper({"crash", c.kind, allocations.getFullPathName()}, home));
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const juce::String text = log.loadFileAsString();
        // Frames are numbered from 0, and the older log's text would stand in their place had the
        // file not been rewritten. Finding a line "3: " further down requires a trace of at least
        // four frames.
        EXPECT_TRUE(text.startsWith("0: ")) << text;
        EXPECT_FALSE(text.contains("an older crash"));
        EXPECT_TRUE(text.contains(c.frame)) << text;
        EXPECT_TRUE(text.contains("\n3: "));
        // Nothing was allocated between the fault and the end of the process.
        EXPECT_FALSE(allocations.exists()) << allocations.loadFileAsString();
        // Declares a zeroed variable st of the system's type stat; it does not define a new type.
        // The keyword is needed because a function has the same name.
        struct stat st
        {
        };
        ASSERT_EQ(::stat(log.getFullPathName().toRawUTF8(), &st), 0);
        // The mask drops the file type bits. What remains must be exactly read and write for the
        // owner, with nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(CrashReportTest, NextStartShowsOneDialogAndSendsTheReport)
{
    FixtureServer server(home);
    crashOnce();
    const auto logCopy = home.getChildFile("crashLog.sent");
    // A report that was accepted removes the log, so the text for the Python check has to be
    // copied beforehand.
    ASSERT_TRUE(log.copyFileTo(logCopy));
    writeSettings(server.url(""));

    // Written to the working directory, not to the temporary folder, so that the picture outlives
    // TearDown().
    const auto screenshot = juce::File::getCurrentWorkingDirectory().getChildFile("crash_dialog.png");
    const auto s = startAndPress("send", "send", screenshot);
    EXPECT_EQ(s.ready, "dialogs=1");
    EXPECT_EQ(s.result, "dialogs=0 log=0");
    // The exit code has a meaning only if the process ended by itself, hence WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0);
    EXPECT_FALSE(log.exists());

    // The form and its JSON document, read by Python's parsers.
    EXPECT_EQ(runProgram({"/usr/bin/python3",
                          supportFolder().getChildFile("check_crash_report.py").getFullPathName(),
                          server.captureRecord().getFullPathName(), logCopy.getFullPathName(), apiKey,
                          clientToken, appId}),
              "ok\n");

    // The log has the report but never the credentials.
    EXPECT_TRUE(s.log.contains("sending crash dump"));
    EXPECT_TRUE(s.log.contains("\"log_type\": \"client_event\""));
    EXPECT_FALSE(s.log.contains(apiKey));
    EXPECT_FALSE(s.log.contains(clientToken));
}

TEST_F(CrashReportTest, LogStaysUnlessTheServiceAcceptedIt)
{
    // A port nobody listens on.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind() picks a free one and getsockname() reads it back. Once the
    // socket is closed, a connection to that port should be refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(probe, (sockaddr*)&address, sizeof(address)), 0);
    ::getsockname(probe, (sockaddr*)&address, &length);
    // The port is stored in network byte order and has to be converted before it goes into an
    // address as text.
    const int closedPort = ntohs(address.sin_port);
    ::close(probe);

    FixtureServer refusing(home, 500), redirecting(home);
    struct Case
    {
        const char* what;
        juce::String host;
        const FixtureServer* server;
    };
    const Case cases[] = {
        {"answer 500", refusing.url(""), &refusing},
        {"nobody listening", "http://127.0.0.1:" + juce::String(closedPort), nullptr},
        {"redirect (not followed with the credentials)", redirecting.url("/moved"), &redirecting},
        {"plain http elsewhere", "http://example.com", nullptr},
    };
    // One crash serves all four cases: each failed send has to leave the log in place, and the
    // next case then starts from it.
    crashOnce();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeSettings(c.host);
        // Only the small letters of the description are kept, which gives each case its own file
        // names: "answer 500" becomes "answer".
        const auto s =
            startAndPress("send", juce::String(c.what).retainCharacters("abcdefghijklmnopqrstuvwxyz"));
        EXPECT_EQ(s.ready, "dialogs=1");
        EXPECT_EQ(s.result, "dialogs=0 log=1");
        EXPECT_TRUE(log.existsAsFile());
        EXPECT_FALSE(s.log.contains(apiKey));
        EXPECT_FALSE(s.log.contains(clientToken));
    }
    // Counted after all cases: exactly one report reached this server, so an answer of 500 brought
    // no second attempt.
    EXPECT_EQ(refusing.captures().size(), 1);
    EXPECT_EQ(redirecting.captures().size(), 0);
    // The one request is the original POST, with the fixed path added to the configured host. A
    // client that followed the redirect would have caused another request or a capture.
    EXPECT_EQ(redirecting.requests(), juce::StringArray("POST /moved/logging_client_events"));
}

TEST_F(CrashReportTest, CloseDiscardsTheLogAndEveryDialogCloses)
{
    crashOnce();
    writeSettings("");
    // A first instance waits; a second one discards the log; both dialogs go.
    const auto firstReady = home.getChildFile("first.ready");
    const auto firstResult = home.getChildFile("first.result");
    const pid_t first = startHelper({"start", "--ready-file", firstReady.getFullPathName(), "--result-file",
                                     firstResult.getFullPathName(), "--then", "none"},
                                    home);
    // The second instance may start only when the first one's dialog is up; otherwise the test
    // would not show that a waiting dialog closes.
    EXPECT_EQ(waitForFile(firstReady, 15000), "dialogs=1");
    const auto second = startAndPress("close", "second");
    EXPECT_EQ(second.ready, "dialogs=1");
    EXPECT_EQ(second.result, "dialogs=0 log=0");
    // No button is pressed in the first instance, so its dialog can only have gone because the log
    // was discarded elsewhere.
    EXPECT_EQ(waitForFile(firstResult, 20000), "dialogs=0 log=0");
    waitFor(first);
    EXPECT_FALSE(log.exists());
}

TEST_F(CrashReportTest, ViewOpensTheLogAndKeepsTheDialog)
{
    crashOnce();
    FakeXdgOpen fake;
    const auto s = startAndPress("view", "view");
    // Viewing is not an answer to the dialog: both the dialog and the log are still there when the
    // helper reports.
    EXPECT_EQ(s.result, "dialogs=1 log=1");
    EXPECT_EQ(fake.calls(1), juce::StringArray("1|" + log.getFullPathName()));
}

TEST(CrashReportText, AddressesAreStrippedFromFrameLines)
{
    struct Case
    {
        const char* line;
        const char* normalised;
    };
    // An address goes together with the blank before it, but only if a hex digit follows "0x". In
    // "a 0x 0xg 0x1 0x" just "0x1" qualifies, so the bare "0x" and "0xg" remain.
    const Case cases[] = {
        {"3: App: foo + 0x1f", "3: App: foo +"},
        {"12: Ombra Encoder: QLN::Encoder::run + 0x1A2B3c\n13: KERNEL32: BaseThreadInitThunk + 0x14",
         "12: Ombra Encoder: QLN::Encoder::run +\n13: KERNEL32: BaseThreadInitThunk +"},
        // Linux frames carry their addresses without a blank before "0x": they stay.
        {"0: /usr/lib/libx.so(sym+0x1a)[0x7f00aa]", "0: /usr/lib/libx.so(sym+0x1a)[0x7f00aa]"},
        {"a 0x 0xg 0x1 0x", "a 0x 0xg 0x"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(stripHexAddresses(c.line), c.normalised) << c.line;
        EXPECT_EQ(normaliseStackTrace(juce::String::fromUTF8(c.line)), juce::String::fromUTF8(c.normalised));
    }
}

TEST(CrashReportText, DeviceIdIsAOneWayHashOfTheMacAddress)
{
    // Reference: Python's hashlib over the same eight little-endian bytes, the first 100 bits of the
    // digest read least significant bit first.
    const char* reference = "import hashlib,sys\n"
                            "for mac in sys.argv[1:]:\n"
                            "    d = hashlib.sha256(int(mac).to_bytes(8, 'little', signed=True)).digest()\n"
                            "    v = int.from_bytes(d, 'little') & ((1 << 100) - 1)\n"
                            "    print(format(v, 'x'))\n";
    // Zero, two ordinary six-byte addresses and -1, whose eight bytes are all 0xff; the last is
    // why the reference converts with signed=True.
    const juce::int64 macs[] = {0, 0x0242ac110002LL, 0xfeedfacecafeLL, -1};
    juce::StringArray args{"/usr/bin/python3", "-c", reference};
    juce::StringArray ours;
    for (auto mac : macs)
    {
        args.add(juce::String(mac));
        ours.add(CrashReport::deviceIdFor(mac));
    }
    juce::StringArray expected;
    // The final newline is trimmed first, so that no empty line can make the list longer than
    // ours.
    expected.addLines(runProgram(args).trimEnd());
    EXPECT_EQ(ours, expected);
    for (const auto& id : ours)
    {
        EXPECT_TRUE(id.containsOnly("0123456789abcdef")) << id;
        // The id is a plain hex number without padding, so it has no leading zero and at most 100
        // / 4 = 25 digits.
        EXPECT_NE(id[0], '0');
        EXPECT_LE(id.length(), 25);
    }
    EXPECT_EQ(CrashReport::currentDeviceId(), CrashReport::currentDeviceId());
}
} // namespace
