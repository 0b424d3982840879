// The update check against a local HTTPS server whose certificate the test makes with openssl.

#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

using namespace QLN::EncoderApp;

namespace
{
// Gives the exit code of a finished command, or -1 when it cannot be started, so a caller that
// expects 0 catches both a missing program and a failed one. The flags of 0 mean the command's
// output is not collected.
int run(const juce::StringArray& argv)
{
    juce::ChildProcess p;
    if (!p.start(argv, 0))
        return -1;
    p.waitForProcessToFinish(60000);
    return static_cast<int>(p.getExitCode());
}

// Shares one server process among the tests of the suite: the certificate, process id and port are
// static because the suite-wide set-up and tear-down are static too. The tests only read them.
class UpdateServer : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // TemporaryFile is used for its unique path; the path then becomes a directory for the
        // certificate and its key.
        folder = new juce::TemporaryFile();
        folder->getFile().createDirectory();
        const auto dir = folder->getFile();
        cert = dir.getChildFile("cert.pem");
        const auto key = dir.getChildFile("key.pem");
        // The certificate is self-signed, so the same file can be handed to the client as its
        // authority. The subjectAltName carries the IP address because the URLs name the host by
        // address, and -nodes leaves the key without a passphrase so that the server can load it
        // unattended.
        ASSERT_EQ(0, run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          key.getFullPathName(), "-out", cert.getFullPathName(), "-days", "1", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
        // The server reports its port through this pipe. Waiting for that line also keeps the
        // tests from running before the server has started.
        int out[2];
        ASSERT_EQ(0, pipe(out));
        pid = fork();
        if (pid == 0)
        {
            dup2(out[1], 1);
            close(out[0]);
            const std::string script = juce::File(OMBRA_ENCODER_WINDOW_TESTS)
                                           .getChildFile("update_server.py")
                                           .getFullPathName()
                                           .toStdString();
            const std::string c = cert.getFullPathName().toStdString(),
                              k = key.getFullPathName().toStdString();
            execl("/usr/bin/python3", "python3", script.c_str(), c.c_str(), k.c_str(), (char*)nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stream buffers that
            // the child copied from the test process.
            _exit(127);
        }
        // While the parent held its own write end, a server that died early would leave fgets
        // waiting for ever; with it closed, fgets returns null and the set-up fails.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[32] = {};
        ASSERT_NE(nullptr, fgets(line, sizeof line, f));
        port = atoi(line);
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite()
    {
        // The id is still -1 when set-up stopped before the fork, and kill with -1 would signal
        // every process the user may signal. waitpid then collects the ended child so that no
        // zombie remains.
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        delete folder;
    }

    static juce::String url(const juce::String& path)
    {
        return "https://127.0.0.1:" + juce::String(port) + path;
    }

    static inline juce::TemporaryFile* folder = nullptr;
    static inline juce::File cert;
    static inline pid_t pid = -1;
    static inline int port = 0;
};
} // namespace

// Missing parts count as zero, so 3.4 gives 340. A trailing b takes 0.001 off, so 3.3.1b gives 331
// - 0.001 = 330.999, just below its release yet above 3.3. Text that does not fit the scheme, such
// as 3.4-rc, gives 0.
TEST(UpdateCheckVersions, NumbersFollowTheVersionScheme)
{
    struct Row
    {
        const char* version;
        double number;
    } rows[] = {
        {"3.3.1", 331.0}, {"3.4", 340.0}, {"3.3", 330.0}, {"3.3.1b", 330.999},
        {"4.0.0", 400.0}, {"", 0.0},      {"xyz", 0.0},   {"3.4-rc", 0.0},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(row.number, UpdateCheck::versionNumber(row.version), 1e-9) << row.version;
    EXPECT_GT(UpdateCheck::versionNumber("3.4"), UpdateCheck::versionNumber("3.3.1"));
    EXPECT_LT(UpdateCheck::versionNumber("3.3.1b"), UpdateCheck::versionNumber("3.3.1"));
}

TEST(UpdateCheckAnswers, DocumentsGiveTheirAnswers)
{
    // Builds a fetch result by hand, so the rules for answers are tested without a network. The
    // installed version is fixed at 3.3.1.
    auto got = [](const char* body, bool ok, bool upToDate, bool failed)
    {
        UpdateCheck::Fetch f;
        f.ok = ok;
        f.body = body;
        return UpdateCheck::evaluate(f, "3.3.1", upToDate, failed);
    };
    const char* newer = R"({"version":"3.4","features":"More","winUrl":"https://example.org/x"})";
    // The three flags are the fetch's success, then whether to report "up to date" and whether to
    // report failure. An empty body from a successful fetch counts as up to date, whereas [1,2] is
    // valid JSON but a failure, as it is no object. Links other than https are dropped while the
    // announcement stays. The script row needs the j delimiter because its text contains a bracket
    // followed by a quote, which would end a plain raw string.
    struct Row
    {
        const char* body;
        bool ok, upToDate, failed;
        const char* text;
        const char* button;
        const char* link;
    } rows[] = {
        {newer, true, false, false, "Sonodesk v3.4 is available to download. You have v3.3.1.\n\nMore",
         "Download", "https://example.org/x"},
        {R"({"version":"3.3.1"})", true, true, true, "Sonodesk is up to date", "Ok", ""},
        {R"({"version":"3.3.1"})", true, false, false, "", "", ""},
        {R"({"version":"3.3.1b"})", true, true, false, "Sonodesk is up to date", "Ok", ""},
        {R"({"features":"x"})", true, true, false, "Sonodesk is up to date", "Ok", ""},
        {"", true, true, true, "Sonodesk is up to date", "Ok", ""},
        {"not json", true, true, true, "Failed to check for updates", "", ""},
        {"not json", true, true, false, "", "", ""},
        {"[1,2]", true, false, true, "Failed to check for updates", "", ""},
        {"", false, true, true, "Failed to check for updates", "", ""},
        {"", false, true, false, "", "", ""},
        {R"({"version":"3.4","winUrl":"http://example.org/x"})", true, false, false,
         "Sonodesk v3.4 is available to download. You have v3.3.1.\n\n", "Download", ""},
        {R"j({"version":"3.4","winUrl":"javascript:alert(1)"})j", true, false, false,
         "Sonodesk v3.4 is available to download. You have v3.3.1.\n\n", "Download", ""},
    };
    for (const auto& row : rows)
    {
        const auto a = got(row.body, row.ok, row.upToDate, row.failed);
        EXPECT_EQ(juce::String(row.text), a.text) << row.body;
        EXPECT_EQ(juce::String(row.button), a.buttonText) << row.body;
        EXPECT_EQ(juce::String(row.link), a.link) << row.body;
    }
}

TEST_F(UpdateServer, AnswersFromTheServer)
{
    // The fetched column separates transport from content: /malformed is fetched and fails only in
    // evaluate, while /missing already fails in fetch.
    struct Row
    {
        const char* path;
        bool fetched;
        const char* text; // asked for both reports
    } rows[] = {
        {"/newer", true, "Sonodesk v3.4 is available to download. You have v3.3.1.\n\nFaster encodes"},
        {"/same", true, "Sonodesk is up to date"},
        {"/beta", true, "Sonodesk is up to date"},
        {"/empty", true, "Sonodesk is up to date"},
        {"/malformed", true, "Failed to check for updates"},
        {"/to-https", true, "Sonodesk v3.4 is available to download. You have v3.3.1.\n\nFaster encodes"},
        {"/to-http", false, "Failed to check for updates"},
        {"/missing", false, "Failed to check for updates"},
    };
    for (const auto& row : rows)
    {
        const auto f = UpdateCheck::fetch(url(row.path), cert.getFullPathName(), 3000);
        EXPECT_EQ(row.fetched, f.ok) << row.path << ": " << f.error;
        EXPECT_EQ(juce::String(row.text), UpdateCheck::evaluate(f, "3.3.1", true, true).text) << row.path;
        // At start (no reports asked for) only an update is announced.
        const auto quiet = UpdateCheck::evaluate(f, "3.3.1", false, false);
        // The "v" after the name tells an announcement from "is up to date", so the quiet answer
        // must have text for /newer and /to-https and none for the other rows.
        EXPECT_EQ(juce::String(row.text).startsWith("Sonodesk v"), quiet.text.isNotEmpty()) << row.path;
    }
    // The redirect to plain http is refused, not tried.
    const auto toHttp = UpdateCheck::fetch(url("/to-http"), cert.getFullPathName(), 3000);
    // The error must speak of the protocol, which tells a refused scheme from a connection that
    // merely failed.
    EXPECT_TRUE(toHttp.error.containsIgnoreCase("protocol")) << toHttp.error;
    EXPECT_EQ(juce::String("https://example.org/get"),
              UpdateCheck::evaluate(UpdateCheck::fetch(url("/newer"), cert.getFullPathName(), 3000), "3.3.1",
                                    false, false)
                  .link);
    EXPECT_EQ(juce::String(),
              UpdateCheck::evaluate(UpdateCheck::fetch(url("/http-link"), cert.getFullPathName(), 3000),
                                    "3.3.1", false, false)
                  .link);
}

TEST_F(UpdateServer, SlowServerTimesOut)
{
    const auto start = std::chrono::steady_clock::now();
    const auto f = UpdateCheck::fetch(url("/slow"), cert.getFullPathName(), 1000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(f.ok);
    // The limit of 4 seconds leaves slack over the 1-second time-out for a busy machine;
    // steady_clock keeps changes of the system time out of the measurement.
    EXPECT_LT(took, std::chrono::seconds(4)) << "the time-out was not applied";
    EXPECT_EQ(juce::String("Failed to check for updates"),
              UpdateCheck::evaluate(f, "3.3.1", true, true).text);
}

TEST_F(UpdateServer, OnlyVerifiedHttpsIsFetched)
{
    // The test certificate is not one of the system's authorities.
    EXPECT_FALSE(UpdateCheck::fetch(url("/newer"), {}, 3000).ok);
    // Plain http and other schemes are never fetched, not even from this machine.
    for (const char* address : {"http://127.0.0.1:1/newer", "ftp://127.0.0.1/x", "file:///etc/passwd", ""})
    {
        const auto f = UpdateCheck::fetch(address, cert.getFullPathName(), 1000);
        EXPECT_FALSE(f.ok) << address;
        // Asking for "https" in the error shows that the address itself was rejected, since a
        // refused connection or an unreadable file would also leave ok false.
        EXPECT_TRUE(f.error.contains("https")) << address << ": " << f.error;
    }
}
