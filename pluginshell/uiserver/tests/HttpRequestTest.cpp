/*
 * Checks the helpers that take an HTTP request apart and prepare its answer, from finding the
 * target and splitting it to reading a file, filling in page fields and judging the Origin header.
 * Most tests are tables of an input and its exact result, and the input is printed when a case
 * fails. The helpers are called directly, without a connection or a router. Just the file reading
 * test touches the disk, through a fixture folder and a temporary one.
 */
#include "HttpRequest.h"

#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

#include <map>

namespace QLN::UI
{
namespace
{

// Expected outcome of one target. The segments and the query are compared even when the result is
// not 0, because what was read before the failure stays in the output.
struct PathCase
{
    const char* target;
    int result;
    const char* segment1;
    const char* segment2;
    std::map<std::string, std::string> query;
};

TEST(UiHttpRequest, ParseRequestPathCases)
{
    // A slash after the second segment opens the query just as a question mark does, but a
    // question mark in the first segment belongs to that segment. Result 2 means an empty first
    // segment, 1 a missing leading slash or a malformed query. A repeated name keeps its last
    // value, a name with an empty value is dropped without an error, and %41 isn't decoded.
    const PathCase cases[] = {
        {"/register/cpp?ui=1&idx=65535", 0, "register", "cpp", {{"ui", "1"}, {"idx", "65535"}}},
        {"/controller/index.html?idx=0003", 0, "controller", "index.html", {{"idx", "0003"}}},
        {"/a/b/ui=1&idx=2", 0, "a", "b", {{"ui", "1"}, {"idx", "2"}}},
        {"/a/b?ui=1&ui=2", 0, "a", "b", {{"ui", "2"}}},
        {"/ws?ui=1&idx=0", 0, "ws?ui=1&idx=0", "", {}},
        {"/controller", 0, "controller", "", {}},
        {"/controller/", 0, "controller", "", {}},
        {"/a//b?x=1", 0, "a", "", {}},
        {"/", 2, "", "", {}},
        {"//x", 2, "", "", {}},
        {"x", 1, "", "", {}},
        {"", 1, "", "", {}},
        {"/a/b?k=", 0, "a", "b", {}},
        {"/a/b?k=1&=", 1, "a", "b", {{"k", "1"}}},
        {"/a/b?a=b=c", 1, "a", "b", {}},
        {"/a/b?a&b", 1, "a", "b", {}},
        {"/a/b?k=1&", 0, "a", "b", {{"k", "1"}}},
        {"/a/b?k=%41/?x", 0, "a", "b", {{"k", "%41/?x"}}},
    };
    for (const auto& c : cases)
    {
        RequestPath path;
        // A leftover entry must vanish in each case, failures included, so that one object can
        // serve several requests.
        path.query["stale"] = "value";
        EXPECT_EQ(parseRequestPath(c.target, path), c.result) << c.target;
        EXPECT_EQ(path.segment1, c.segment1) << c.target;
        EXPECT_EQ(path.segment2, c.segment2) << c.target;
        const std::map<std::string, std::string> query(path.query.begin(), path.query.end());
        EXPECT_EQ(query, c.query) << c.target;
    }
}

TEST(UiHttpRequest, ContentTypeFollowsTheFirstExtensionFoundInTableOrder)
{
    // The whole target is searched, query included, so a.css in a query beats .html. The .json
    // entry has to be tried before .js, which it contains.
    const std::pair<const char*, const char*> cases[] = {
        {"/controller/data.json", "application/json"},
        {"/controller/main.js", "application/javascript"},
        {"/controller/x.jsx", "application/javascript"},
        {"/controller/style.css", "text/css"},
        {"/favicon.ico", "image/x-icon"},
        {"/controller/logo.svg", "image/svg+xml"},
        {"/controller/index.html?v=a.css", "text/css"},
        {"/controller/index.html?idx=0001", "text/html"},
        {"/controller/page.txt", "text/html"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_STREQ(mimeTypeFor(path), type) << path;
}

TEST(UiHttpRequest, RequestTargetNeedsACompleteToken)
{
    // The target counts once a space ends it; a line end or control character in its place gives
    // an empty result. The last case passes its length of 17, since a C string would stop at the
    // embedded zero.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /a/b?x=1 HTTP/1.1\r\n\r\n", "/a/b?x=1"},
        {"GET /a HTTP/1.1", "/a"},
        {"GET  /a HTTP/1.1\r\n", "/a"},
        {"GET x.html HTTP/1.1\r\n", "x.html"},
        {"GET /a", ""},
        {"GET /a\r\nHost: x\r\n\r\n", ""},
        {"GET /a\x01 HTTP/1.1\r\n", ""},
        {"GET \r\n", ""},
        {std::string("GET /a\0b HTTP/1.1", 17), ""},
    };
    for (const auto& [request, target] : cases)
        EXPECT_EQ(requestTarget(request), target) << request;
}

TEST(UiHttpRequest, IntegerArgumentsReadLikeStoiWithoutThrowing)
{
    // Trailing text is ignored, while a value beyond int or text without digits gives no number:
    // 2147483647 is read, 2147483648 is not.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"12", 12},
        {" 7", 7},
        {"+3", 3},
        {"-1", -1},
        {"0003", 3},
        {"65535", 65535},
        {"12abc", 12},
        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" ", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseIntArgument(text), value) << text;
}

TEST(UiHttpRequest, RelativePathsMustStayInsideTheFolder)
{
    // A segment has to be exactly two dots to be refused, so ..b and ... pass. The query isn't cut
    // off first, which is why dots in it lead to a refusal.
    const std::pair<const char*, bool> cases[] = {
        {"/controller/index.html", true},
        {"/a/..b/c", true},
        {"/a/.../c", true},
        {"/controller/../x", false},
        {"/..", false},
        {"/a/b/..", false},
        {"x.html", false},
        {"", false},
        {"/a\\..\\b", false},
        {"/a/b?x=/../y", false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(isSafeRelativePath(path), safe) << path;
}

TEST(UiHttpRequest, ReadWholeFileRefusesWhatLiesOutside)
{
    const std::string root = UiTest::fixtureRoot();
    auto page = readWholeFile(root, "/controller/main.js");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(std::string(page->begin(), page->end()), UiTest::readFile(root + "/controller/main.js"));
    EXPECT_FALSE(readWholeFile(root, "/controller/../../secret.txt"));
    EXPECT_FALSE(readWholeFile(root, "/../secret.txt"));
    EXPECT_FALSE(readWholeFile(root, "/controller")) << "a folder";
    EXPECT_FALSE(readWholeFile(root, "/controller/missing.js"));
    EXPECT_FALSE(readWholeFile(root, "/controller/main.js?v=2")) << "the query stays in a script's name";
    // An empty file is a success with no bytes, distinct from the missing value of a refusal.
    auto empty = readWholeFile(root, "/controller/empty.html");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // A link inside the folder that leads out of it is refused; one that stays inside is followed.
    UiTest::TempDir dir;
    std::filesystem::create_directories(dir.path + "/UI/pages");
    std::ofstream(dir.path + "/secret.txt") << "secret";
    std::ofstream(dir.path + "/UI/pages/inside.js") << "inside";
    std::filesystem::create_symlink(dir.path + "/secret.txt", dir.path + "/UI/pages/out.js");
    std::filesystem::create_symlink(dir.path + "/UI/pages/inside.js", dir.path + "/UI/pages/in.js");
    // The path holds no dots to object to; the refusal has to come from where the link leads.
    EXPECT_FALSE(readWholeFile(dir.path + "/UI", "/pages/out.js"));
    auto in = readWholeFile(dir.path + "/UI", "/pages/in.js");
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(std::string(in->begin(), in->end()), "inside");
}

std::string patched(std::string page, std::uint16_t index, const std::string& server = "ws://127.0.0.1:22222")
{
    patchPageFields(reinterpret_cast<std::uint8_t*>(page.data()), page.size(), index, "3.3.1", server);
    return page;
}

TEST(UiHttpRequest, PageFieldsAreWrittenBehindTheirFirstMarkers)
{
    // The fields have fixed widths of 4, 8 and 40 characters, so the page keeps its size: the
    // number is filled with zeros, the version with spaces in front, and the 20-character address
    // with 20 spaces behind.
    const std::string page = "<script>var idx=\"XXXX\",version=\"XXXXXXXX\",server=\"" +
                             std::string(40, 'X') + "\";</script><p>idx=\"YYYY\"</p>";
    const std::string expected =
        "<script>var idx=\"0003\",version=\"   3.3.1\",server=\"ws://127.0.0.1:22222" + std::string(20, ' ') +
        "\";</script><p>idx=\"YYYY\"</p>";
    EXPECT_EQ(patched(page, 3), expected);
    // Five digits are cut to the field's four.
    EXPECT_EQ(patched("idx=\"XXXX\"", 65535), "idx=\"6553\"");
    EXPECT_EQ(patched("idx=\"XXXX\"", 0), "idx=\"0000\"");
    EXPECT_EQ(patched("no markers here", 1), "no markers here");
    EXPECT_EQ(patched("<p>idx=\"", 1), "<p>idx=\"") << "a field that starts past the end writes nothing";
    EXPECT_EQ(patched("<p>idx=\"XY", 12), "<p>idx=\"00") << "writes stop at the page's last byte";
    EXPECT_EQ(patched("server=\"" + std::string(45, 'X'), 1, std::string(50, 's')),
              "server=\"" + std::string(40, 's') + "XXXXX");
}

TEST(UiHttpRequest, OriginRule)
{
    const auto request = [](const std::string& headers)
    { return "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"; };
    // A request without Origin passes. One that has it must name http, a loopback host and the
    // server's own port, and name them once: a second Origin header gets the request refused even
    // when the first one matches.
    EXPECT_TRUE(originAllowed(request(""), 5000));
    EXPECT_TRUE(originAllowed(request("Origin: http://127.0.0.1:5000\r\n"), 5000));
    EXPECT_TRUE(originAllowed(request("origin:http://localhost:5000 \r\n"), 5000));
    EXPECT_FALSE(originAllowed(request("Origin: http://127.0.0.1:5001\r\n"), 5000));
    EXPECT_FALSE(originAllowed(request("Origin: http://evil.example\r\n"), 5000));
    EXPECT_FALSE(originAllowed(request("Origin: null\r\n"), 5000));
    EXPECT_FALSE(originAllowed(request("ORIGIN: https://127.0.0.1:5000\r\n"), 5000));
    EXPECT_FALSE(originAllowed(request("Origin: http://127.0.0.1:5000\r\nOrigin: http://x\r\n"), 5000));
    EXPECT_FALSE(originAllowed("GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:50", 5000)) << "cut short";
    EXPECT_TRUE(originAllowed(request("X-Origin: http://x\r\n"), 5000));
}

} // namespace
} // namespace QLN::UI
