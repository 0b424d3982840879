// The plug-ins' crash report: its document, and the report a plug-in library's crash dialog sends to a
// local HTTPS event-logging service whose certificate the test makes with openssl. The sending runs in a
// helper process inside a private mount namespace whose trusted certificates are the test's own.
#include <gtest/gtest.h>

#include "plugincommon/PluginCrashReport.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/Settings.h"

namespace
{
// The settings, the arguments of the Python check and the searches of the helper's output all use
// these same constants, so what is configured, what is checked and what must stay out of the
// output cannot drift apart.
const juce::String apiKey("0123456789abcdef0123456789abcdef");
const juce::String clientToken("fedcba9876543210fedcba9876543210");
const juce::String appId("1234567890123456");
// Frame 0 has its hexadecimal numbers inside parentheses and brackets, frames 1 and 2 have them
// bare, one in mixed case. The document test relies on that difference.
const juce::String crashText("0: /usr/lib/x.so(foo+0x1f) [0x7f0012]\n1: at 0x1234 foo\n2: bar + 0xAbC\n");

struct Output
{
    // Stays -1 when the program could not be started or had to be killed, so a comparison with 0
    // covers those failures too.
    int exitCode = -1;
    juce::String text; // standard output and standard error
};

// Drains the output before it waits, so a child that writes more than a pipe holds does not block.
// The timeout therefore counts from the end of the output, not from the start of the process.
Output run(const juce::StringArray& argv, int timeoutMs = 30000)
{
    juce::ChildProcess process;
    Output out;
    if (!process.start(argv, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return out;
    out.text = process.readAllProcessOutput();
    if (process.waitForProcessToFinish(timeoutMs))
        out.exitCode = (int)process.getExitCode();
    else
        process.kill();
    return out;
}

// The HTTPS capture server of support/https_capture_server.py, for one test.
class HttpsServer
{
  public:
    // Returns once the server has printed its first line, which holds the port it listens on. The
    // port stays 0 when the process does not start or prints no number, which the tests can check
    // with ASSERT_GT.
    HttpsServer(const juce::File& folder, const juce::File& cert, const juce::File& key, int status)
        : capture(folder.getChildFile("capture-" + juce::String(status) + ".jsonl"))
    {
        // The name depends only on the folder and the status, so records of an earlier server with
        // the same status would otherwise be counted as this one's.
        capture.deleteFile();
        if (!process.start(juce::StringArray{"/usr/bin/python3",
                                             juce::File(OMBRA_PLUGIN_TEST_SUPPORT)
                                                 .getChildFile("https_capture_server.py")
                                                 .getFullPathName(),
                                             "--cert", cert.getFullPathName(), "--key", key.getFullPathName(),
                                             "--capture", capture.getFullPathName(), "--status",
                                             juce::String(status)},
                           juce::ChildProcess::wantStdOut))
            return;
        juce::String line;
        char c = 0;
        // One byte at a time ends the reading right at the newline; a larger read could wait for
        // more output from a server that keeps running.
        while (process.readProcessOutput(&c, 1) == 1 && c != '\n')
            line += c;
        port = line.getIntValue();
    }
    ~HttpsServer() { process.kill(); }

    juce::String url() const { return "https://127.0.0.1:" + juce::String(port); }
    // One entry for each non-empty line of the capture file. A file that does not exist yet reads
    // as empty text and gives an empty list, which is how a test sees that nothing arrived.
    juce::StringArray requests() const
    {
        juce::StringArray lines;
        lines.addLines(capture.loadFileAsString().trim());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::ChildProcess process;
    juce::File capture;
    int port = 0;
};

class PluginCrashReportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The variable is set before the log's path is asked for and before any helper starts.
        // Child processes inherit it, so the helper and the test work with the same configuration
        // folder.
        folder = makeTempFolder("ombra-plugin-crash");
        configHome =
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName());
        log = getCrashLogFile();
        ASSERT_TRUE(log.getParentDirectory().createDirectory());
        makeCertificates();
    }
    void TearDown() override
    {
        // The override ends before the folder it points into is deleted.
        configHome.reset();
        folder.deleteRecursively();
    }

    // A test authority, and the server's certificate for 127.0.0.1 that it signs.
    void makeCertificates()
    {
        const auto f = [this](const char* name) { return folder.getChildFile(name).getFullPathName(); };
        // Shared by both key requests. With -nodes the private keys are written unencrypted, so
        // openssl does not stop to ask for a passphrase.
        const juce::StringArray ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        juce::StringArray ca{"/usr/bin/openssl", "req", "-x509"};
        ca.addArray(ec);
        ca.addArray({"-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj", "/CN=Ombra Test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"});
        // A failed assertion returns from this function only, but GoogleTest does not run the body
        // of a test whose SetUp recorded a fatal failure, so no test starts with missing
        // certificates.
        ASSERT_EQ(run(ca).exitCode, 0);
        juce::StringArray request{"/usr/bin/openssl", "req"};
        request.addArray(ec);
        request.addArray({"-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=127.0.0.1"});
        ASSERT_EQ(run(request).exitCode, 0);
        folder.getChildFile("server.ext")
            .replaceWithText("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                             "subjectAltName=IP:127.0.0.1\n");
        ASSERT_EQ(run({"/usr/bin/openssl", "x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"),
                       "-CAkey", f("ca.key"), "-CAcreateserial", "-out", f("server.pem"), "-days", "2",
                       "-extfile", f("server.ext")})
                      .exitCode,
                  0);
        // The trusted certificates of the helper's namespace: the test authority alone, as a bundle and
        // under its hashed name.
        trust = folder.getChildFile("trust");
        ASSERT_TRUE(trust.createDirectory());
        // OpenSSL looks up an authority in a certificate folder by the hash of its subject name
        // and a counter starting at 0, so the copy's name must be exactly the printed hash plus
        // ".0". The trim removes the newline after the hash.
        const auto hash =
            run({"/usr/bin/openssl", "x509", "-noout", "-hash", "-in", f("ca.pem")}).text.trim();
        ASSERT_TRUE(folder.getChildFile("ca.pem").copyFileTo(trust.getChildFile("ca-certificates.crt")));
        ASSERT_TRUE(folder.getChildFile("ca.pem").copyFileTo(trust.getChildFile(hash + ".0")));
    }

    juce::File serverCert() const { return folder.getChildFile("server.pem"); }
    juce::File serverKey() const { return folder.getChildFile("server.key"); }

    // Saves the file at once, because the helper is another process and can only read what is on
    // disk. Calling it again for the same module replaces the four values, which lets a loop
    // change the host for each case.
    void writeSettings(const juce::String& host, const juce::String& module)
    {
        juce::PropertiesFile settings(makeSettingsOptions(module));
        settings.setValue(SettingsKeys::crashReportHost, host);
        settings.setValue(SettingsKeys::crashReportAppId, appId);
        settings.setValue(SettingsKeys::crashReportApiKey, apiKey);
        settings.setValue(SettingsKeys::crashReportClientToken, clientToken);
        ASSERT_TRUE(settings.saveIfNeeded());
    }

    // The helper as the plug-in's dialog would run it; with `trusted`, inside a mount namespace whose
    // trusted certificates are the test authority's.
    Output pressSend(const juce::String& module, bool trusted)
    {
        if (!trusted)
            return run({OMBRA_PLUGIN_CRASH_HELPER, module});
        // Mapping the user to root in a new user namespace gives the right to mount without real
        // root. In the shell line $0 is the trust folder and "$@" the helper with its module. The
        // bind mount hides the system's certificates only inside this namespace, and exec makes
        // the exit code the helper's own; if the mount fails, the helper does not run.
        return run({"/usr/bin/unshare", "--map-root-user", "--mount", "/bin/sh", "-c",
                    "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", trust.getFullPathName(),
                    OMBRA_PLUGIN_CRASH_HELPER, module});
    }

    // Tries the same unshare options as pressSend on a program that does nothing, so a machine
    // that forbids them skips the test instead of failing it.
    static bool namespacesAvailable()
    {
        return run({"/usr/bin/unshare", "--map-root-user", "--mount", "/bin/true"}).exitCode == 0;
    }

    juce::File folder, log, trust;
    std::unique_ptr<ScopedEnv> configHome;
};

TEST_F(PluginCrashReportTest, ReportReachesTheHttpsServiceAndTheLogGoesOnlyAfterA2xx)
{
    if (!namespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here to trust the test authority in";
    struct Case
    {
        int status;
        bool logDeleted;
    };
    // Only the 2xx answers delete the log. The redirect is in the list because it is neither a
    // success nor an error status, and it must leave the log in place as well.
    for (const auto c :
         {Case{200, true}, Case{202, true}, Case{302, false}, Case{404, false}, Case{500, false}})
    {
        SCOPED_TRACE(c.status);
        // Written anew for each case, since a 2xx case removes it. The last argument keeps the
        // line ends as "\n"; JUCE would write "\r\n" by default.
        ASSERT_TRUE(log.replaceWithText(crashText, false, false, "\n"));
        // Each case has its own server and so its own port, which is why the settings are written
        // after it has started.
        HttpsServer server(folder, serverCert(), serverKey(), c.status);
        ASSERT_GT(server.port, 0);
        const auto module = QLN::PluginCrashReport::spatialiserModule;
        writeSettings(server.url(), module);

        const auto out = pressSend(module, true);
        EXPECT_EQ(out.exitCode, 0) << out.text;
        // The helper reports the log's state as it sees it, and the next check looks at the file
        // itself, so both must agree. The exit code is 0 for refused reports too and says nothing
        // about success.
        EXPECT_TRUE(out.text.contains(c.logDeleted ? "log=0" : "log=1")) << out.text;
        EXPECT_EQ(log.existsAsFile(), !c.logDeleted);
        // The report went out whatever the answer; the log and the output never show the credentials.
        EXPECT_TRUE(out.text.contains("sending crash dump")) << out.text;
        EXPECT_FALSE(out.text.contains(apiKey));
        EXPECT_FALSE(out.text.contains(clientToken));
        // Exactly one also means that a refused report is not sent a second time to this server.
        ASSERT_EQ(server.requests().size(), 1);
        // The content is checked for one status only. The log itself is gone by then, so a copy
        // with the same text is written for the script to compare with.
        if (c.status == 200)
        {
            const auto sentLog = folder.getChildFile("crashLog.sent");
            ASSERT_TRUE(sentLog.replaceWithText(crashText, false, false, "\n"));
            // The form and its JSON document, read by Python's parsers.
            EXPECT_EQ(run({"/usr/bin/python3",
                           juce::File(OMBRA_PLUGIN_TEST_SUPPORT)
                               .getChildFile("check_plugin_crash_report.py")
                               .getFullPathName(),
                           server.capture.getFullPathName(), sentLog.getFullPathName(), apiKey, clientToken,
                           appId, module})
                          .text,
                      "ok\n");
        }
    }
}

// The fixture's folder is new, so the only settings in it are the ones written here for this
// module. The report can reach the server only if the helper opened them by the module's name.
TEST_F(PluginCrashReportTest, EachPluginSendsItsOwnModuleFromItsOwnSettings)
{
    if (!namespacesAvailable())
        GTEST_SKIP() << "no user and mount namespaces here to trust the test authority in";
    ASSERT_TRUE(log.replaceWithText(crashText, false, false, "\n"));
    HttpsServer server(folder, serverCert(), serverKey(), 200);
    const auto module = QLN::PluginCrashReport::stereoLoudnessModule;
    writeSettings(server.url(), module);
    const auto out = pressSend(module, true);
    EXPECT_TRUE(out.text.contains("log=0")) << out.text;
    const auto sentLog = folder.getChildFile("crashLog.sent");
    ASSERT_TRUE(sentLog.replaceWithText(crashText, false, false, "\n"));
    EXPECT_EQ(
        run({"/usr/bin/python3",
             juce::File(OMBRA_PLUGIN_TEST_SUPPORT)
                 .getChildFile("check_plugin_crash_report.py")
                 .getFullPathName(),
             server.capture.getFullPathName(), sentLog.getFullPathName(), apiKey, clientToken, appId, module})
            .text,
        "ok\n");
}

// Needs no namespaces, as no case asks for the test's own trust. The server really runs, so an
// empty capture means that no request was made, not that nobody was listening. It is shared by the
// cases, and the count must still be 0 after each.
TEST_F(PluginCrashReportTest, NothingIsSentOrDeletedWithoutAnAcceptedConnection)
{
    HttpsServer server(folder, serverCert(), serverKey(), 200);
    ASSERT_GT(server.port, 0);
    const auto module = QLN::PluginCrashReport::spatialiserModule;
    struct Case
    {
        const char* what;
        // Also the expected state afterwards: a failed send must not delete the log, and a send
        // without a log must not create one.
        bool withLog;
        juce::String host;
        bool trusted;
    };
    const Case cases[] = {
        // The system's trusted certificates do not know the test authority: the handshake fails.
        {"untrusted certificate", true, server.url(), false},
        {"plain http to another host", true, "http://example.invalid", false},
        {"no service in the settings", true, "", false},
        {"no crash log", false, server.url(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.withLog)
            ASSERT_TRUE(log.replaceWithText(crashText, false, false, "\n"));
        else
            log.deleteFile();
        writeSettings(c.host, module);
        const auto out = pressSend(module, c.trusted);
        EXPECT_EQ(out.exitCode, 0) << out.text;
        EXPECT_EQ(log.existsAsFile(), c.withLog);
        EXPECT_FALSE(out.text.contains(apiKey));
        EXPECT_FALSE(out.text.contains(clientToken));
        EXPECT_EQ(server.requests().size(), 0) << server.requests().joinIntoString("\n");
    }
}

// Builds the report without any network and parses it back, so the checks apply to the JSON text
// that would be sent, not to the structure it came from.
TEST(PluginCrashReportDocument, TimesAreMillisecondsAndTheTraceIsNormalised)
{
    QLN::PluginCrashReport::Event e;
    e.appId = 1234567890123456;
    e.module = QLN::PluginCrashReport::spatialiserModule;
    e.version = "3.3.1";
    e.sourceRevision = "0123456789ab+";
    e.timeMs = 1765432109876; // beyond 32 bits: must stay an exact integer
    e.sessionId = juce::Uuid().toDashedString();
    e.deviceId = "abc";
    e.daw = "Ardour";
    const auto doc = juce::JSON::parse(QLN::PluginCrashReport::buildReport(e, crashText));
    const auto event = doc["data"][0];
    EXPECT_EQ((juce::int64)doc["time"], e.timeMs);
    EXPECT_EQ((juce::int64)event["time"], e.timeMs);
    EXPECT_EQ((juce::int64)doc["app_id"], e.appId);
    // Spelled out instead of using the constant, so that a change to the constant's text is
    // noticed here.
    EXPECT_EQ(event["module"].toString(), "Ombra Spatialiser (ambiX)");
    EXPECT_EQ(event["extra"]["daw"].toString(), "Ardour");
    EXPECT_EQ(event["extra"]["stacktrace"].toString(), crashText);
    // Bare hexadecimal numbers are dropped with the space next to them: "at 0x1234 foo" becomes
    // "at foo" and "bar + 0xAbC" becomes "bar +". Frame 0 stays whole, and the untouched trace is
    // sent beside this one.
    EXPECT_EQ(event["extra"]["stacktrace_normalized"].toString(),
              "0: /usr/lib/x.so(foo+0x1f) [0x7f0012]\n1: at foo\n2: bar +\n");

    // Outside a recognised host the host is "Unknown"; the time is now, in milliseconds.
    const auto before = juce::Time::currentTimeMillis();
    const auto now = QLN::PluginCrashReport::currentEvent(7, "m");
    EXPECT_EQ(now.daw, "Unknown");
    // The clock is read before and after the call, so the time is pinned between two readings and
    // the check does not depend on how fast the machine is.
    EXPECT_GE(now.timeMs, before);
    EXPECT_LE(now.timeMs, juce::Time::currentTimeMillis());
    EXPECT_EQ(now.version, "3.3.1");
    // Two events with the same arguments still get different session ids.
    EXPECT_NE(now.sessionId, QLN::PluginCrashReport::currentEvent(7, "m").sessionId);
}
} // namespace
