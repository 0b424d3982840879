// The HTTP side from outside, with curl.

#include "MissingPage.h"
#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

namespace QLN::UI
{
namespace
{

using UiTest::Client;
using UiTest::rawAccepted;
using UiTest::rawRequest;
using UiTest::RunningServer;

// Fetches targets with curl from a server running inside the test and compares the whole response
// head and body with what the fixture folder implies. curl() turns one request into a Fetched,
// while okHeader and notFoundHeader build the exact head expected for it. The server hands out
// page indices and appends to its log as requests arrive, so within a test the order of requests
// is part of the expectation. A raw Client takes over where an instance has to be held or where
// curl could not send the request line.
struct Fetched
{
    int exitCode = -1;
    std::string header;
    std::string body;
};

Fetched curl(std::uint16_t port, const std::string& target, std::vector<std::string> extra = {})
{
    UiTest::TempDir out;
    std::vector<std::string> argv{
        "curl", "-sS", "--max-time", "5", "-D", out.path + "/header", "-o", out.path + "/body"};
    // Extras go after the defaults because curl lets the last of a repeated option win: the POST
    // check passes "--max-time 1" and so shortens the 5 seconds set above.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + target);
    Fetched f;
    f.exitCode = UiTest::runProcess(argv, 15000).exitCode;
    f.header = UiTest::readFile(out.path + "/header");
    f.body = UiTest::readFile(out.path + "/body");
    return f;
}

// The head is compared as one string, so a changed order of fields fails as surely as a changed
// value. type comes without its charset, which is appended here.
std::string okHeader(const std::string& type, std::size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "; charset=UTF-8\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"
           "X-Frame-Options: SAMEORIGIN\r\nAccept-Ranges: bytes\r\n"
           "Connection: keep-alive\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

/** The head of the answer to a page that is not there; its body is missingPageHtml's page. */
std::string notFoundHeader()
{
    // Unlike okHeader there is no Accept-Ranges, and the connection closes. The length is computed
    // from the page itself, so rewording that page does not break the comparison.
    return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=UTF-8\r\n"
           "Content-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(missingPageHtml(UiTest::fixtureRoot()).size()) + "\r\n\r\n";
}

class UiServerHttpConcurrent : public ::testing::Test
{
  protected:
    // A skip in SetUp keeps the test body from running, but s is already constructed by then.
    void SetUp() override
    {
        if (!UiTest::programExists("/usr/bin/curl"))
            GTEST_SKIP() << "curl is not installed";
    }
    // GoogleTest builds a new fixture object for each test, so page indices and the log start
    // afresh every time.
    RunningServer s;
};

TEST_F(UiServerHttpConcurrent, FilesWithTheirContentTypes)
{
    const std::string root = UiTest::fixtureRoot();
    const std::pair<const char*, const char*> cases[] = {
        {"/controller/main.js", "application/javascript"},
        {"/controller/data.json", "application/json"},
        {"/controller/style.css", "text/css"},
        {"/controller/favicon.ico", "image/x-icon"},
        {"/controller/logo.svg", "image/svg+xml"},
        {"/controller/big.css", "text/css"},
    };
    for (const auto& [target, type] : cases)
    {
        const std::string file = UiTest::readFile(root + target);
        const Fetched f = curl(s.port, target);
        EXPECT_EQ(f.exitCode, 0) << target;
        EXPECT_EQ(f.header, okHeader(type, file.size())) << target;
        EXPECT_EQ(f.body, file) << target << ": served whole and unpatched";
    }
    EXPECT_EQ(s.log->text().find("Resource Not Found"), std::string::npos);
}

TEST_F(UiServerHttpConcurrent, PagesArePatchedInPlace)
{
    const std::string root = UiTest::fixtureRoot();
    const std::string page = UiTest::readFile(root + "/converter/index.html");
    const std::string server = "ws://127.0.0.1:" + std::to_string(s.port);
    const auto expected = [&](const std::string& idx)
    {
        // Each replacement is exactly as wide as the field it overwrites (4, 8 and 40 characters),
        // so the patched page keeps page.size(), the length the header check relies on. With a
        // five-digit port the server address has 20 characters and gets 20 spaces of padding.
        std::string p = page;
        p.replace(p.find("idx=\"") + 5, 4, idx);
        p.replace(p.find("version=\"") + 9, 8, "   3.3.1");
        p.replace(p.find("server=\"") + 8, 40, server + std::string(40 - server.size(), ' '));
        return p;
    };

    Fetched f = curl(s.port, "/converter/index.html");
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.header, okHeader("text/html", page.size()));
    EXPECT_EQ(f.body, expected("0000"));
    // The same target without an idx gets the next index, so these two fetches use up 0 and 1.
    EXPECT_EQ(curl(s.port, "/converter/index.html").body, expected("0001"));
    // Compared with the converter page, so both fixture files must have the same content. 6553 is
    // the first four digits of 65535, as many as the field has room for.
    EXPECT_EQ(curl(s.port, "/other/index.html").body, expected("6553"));

    // A page for an instance a native client holds.
    std::vector<std::unique_ptr<Client>> natives;
    // The vector keeps the four connections open, so instance 3 is still held when its page is
    // requested below.
    for (int i = 0; i < 4; ++i)
    {
        natives.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(natives.back()->send(rawRequest(0, 65535)));
        // Counting goes on after the two page fetches: the clients get 2, 3, 4 and 5, and the
        // second one holds the 3 asked for as idx=0003.
        ASSERT_EQ(natives.back()->receiveHeader(), rawAccepted(2 + i));
    }
    f = curl(s.port, "/converter/index.html?idx=0003");
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.body, expected("0003"));

    // A text file is typed and patched as a page.
    const std::string text = UiTest::readFile(root + "/controller/page.txt");
    f = curl(s.port, "/controller/page.txt");
    EXPECT_EQ(f.header, okHeader("text/html", text.size()));
    // The controller page starts at 0000 although converter indices have already been given out:
    // the two are counted separately.
    EXPECT_NE(f.body.find("idx=\"0000\""), std::string::npos);
}

TEST_F(UiServerHttpConcurrent, MissingFilesAreNotFoundAndTheRestGetNoAnswer)
{
    // A missing file is answered 404; curl's exit code 52 is "empty reply from server": the connection
    // closed without a byte.
    const struct
    {
        const char* target;
        // --path-as-is stops curl from resolving the ".." parts itself, which would keep them from
        // reaching the server.
        std::vector<std::string> extra;
        // False means no answer at all. main.js is served under its plain name in the first test,
        // yet counts as missing with "?v=2" appended.
        bool notFound;
    } cases[] = {
        {"/converter/index.html?idx=0007", {}, false},
        {"/converter/index.html?idx=abc", {}, false},
        {"/controller/missing.js", {}, true},
        {"/controller/empty.html", {}, false},
        {"/controller/main.js?v=2", {}, true},
        {"/controller/../../secret.txt", {"--path-as-is"}, true},
        {"/controller/..%2F..%2Fsecret.txt", {"--path-as-is"}, true},
        {"/controller", {}, true},
    };
    for (const auto& c : cases)
    {
        // All cases share one log, so only the text added after this point belongs to the current
        // request.
        const std::size_t before = s.log->text().size();
        const Fetched f = curl(s.port, c.target, c.extra);
        EXPECT_EQ(s.log->text().substr(before), c.notFound ? "Resource Not Found\n" : "") << c.target;
        if (!c.notFound)
        {
            EXPECT_EQ(f.exitCode, 52) << c.target;
            EXPECT_EQ(f.header, "") << c.target;
            continue;
        }
        // A page that is not there: a page of its own saying which folder was searched and what installs it.
        EXPECT_EQ(f.exitCode, 0) << c.target;
        EXPECT_EQ(f.header, notFoundHeader()) << c.target;
        // Checks the announced length against the bytes that arrived, which the comparison with
        // notFoundHeader alone does not do.
        EXPECT_NE(f.header.find("Content-Length: " + std::to_string(f.body.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(f.body.find("is not installed"), std::string::npos) << f.body;
        EXPECT_NE(f.body.find("scripts/build.sh --install"), std::string::npos) << f.body;
        EXPECT_NE(f.body.find(UiTest::fixtureRoot()), std::string::npos) << f.body;
    }

    // A target without its leading "/" never reaches a file next to the interface folder: it gets the page
    // of a missing page.
    Client relative(s.port);
    // Sent over a raw socket because curl puts a "/" in front of the path it requests.
    ASSERT_TRUE(relative.send("GET x.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(relative.receiveHeader(), notFoundHeader());
    std::size_t received = 0;
    // The head has already been taken off the stream, so the count covers the body alone; reading
    // to the end works because this answer closes the connection.
    EXPECT_TRUE(relative.drainToEnd(&received));
    const std::string missing = missingPageHtml(UiTest::fixtureRoot());
    EXPECT_EQ(received, missing.size());

    // POST gets nothing and the connection stays open (curl gives up: exit 28).
    EXPECT_EQ(curl(s.port, "/controller/index.html", {"-X", "POST", "--max-time", "1"}).exitCode, 28);
}

} // namespace
} // namespace QLN::UI
