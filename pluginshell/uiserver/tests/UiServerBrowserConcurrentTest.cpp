// A real browser against the server: headless Chromium loads the fixture page, which connects back over a
// WebSocket, collects the pushed values and sends a change that a raw-link client receives.

#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

namespace QLN::UI
{
namespace
{

using UiTest::Client;
using UiTest::rawAccepted;
using UiTest::rawRequest;
using UiTest::record;
using UiTest::RunningServer;

/** A child process in its own process group, killed with everything it started. */
class Browser
{
  public:
    explicit Browser(const std::vector<std::string>& argv)
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Browser()
    {
        if (pid > 0)
        {
            ::kill(-pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    pid_t pid = -1;
};

TEST(UiServerBrowserConcurrent, HeadlessChromiumPageTalksToANativeClient)
{
    const std::string chromium = "/usr/bin/chromium";
    if (!UiTest::programExists(chromium))
        GTEST_SKIP() << "chromium is not installed";

    UiTest::TempDir profile; // removed after the server has stopped
    RunningServer s;
    Client native(s.port);
    ASSERT_TRUE(native.send(rawRequest(1, 65535)));
    ASSERT_EQ(native.receiveHeader(), rawAccepted(0));

    // The page answers with a gesture (id 1, value 9), then id 9 carrying the sum of id times value over the
    // 21 values it was pushed.
    double sum = 0.0;
    const auto defaults = UiTest::controllerDefaults();
    for (int id = 5; id <= 25; ++id)
        sum += id * defaults[id - 5];

    Browser browser({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--disable-quic", "--user-data-dir=" + profile.path,
                     "http://127.0.0.1:" + std::to_string(s.port) + "/controller/index.html?idx=0000"});
    ASSERT_GT(browser.pid, 0);

    native.setTimeout(60000);
    const auto gesture = native.receive(14);
    ASSERT_TRUE(gesture) << "the page sent nothing; server said:\n" << s.log->text();
    EXPECT_EQ(*gesture, record(1, 0, 1, 9.0));
    const auto change = native.receive(14);
    ASSERT_TRUE(change);
    EXPECT_EQ(*change, record(1, 0, 9, sum));
    EXPECT_NE(s.log->text().find("Upgrading to WebSocket\n"), std::string::npos);
}

/** A plain HTTP server on another loopback address (another origin for the browser): serves one page at "/"
 *  and keeps the query of the first request for "/done". */
class OtherOrigin
{
  public:
    OtherOrigin(std::string page_) : page(std::move(page_))
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listenFd, 16) != 0)
            return;
        socklen_t length = sizeof(address);
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~OtherOrigin()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        ::close(listenFd);
    }

    /** The query the page reported, once it did (waits at most the time). */
    std::optional<std::string> waitForReport(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!reported.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [this] { return report.has_value(); }))
            return std::nullopt;
        return report;
    }

    std::uint16_t port = 0;

  private:
    void serve()
    {
        while (!stop)
        {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t space = request.find(' ');
            const std::string target =
                space == std::string::npos
                    ? ""
                    : request.substr(space + 1, request.find(' ', space + 1) - space - 1);
            std::string reply;
            if (target == "/")
                reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
            else
                reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
            if (target.rfind("/done?", 0) == 0)
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!report)
                    report = target.substr(6);
                reported.notify_all();
            }
        }
    }

    std::string page;
    int listenFd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<std::string> report;
};

// A page of another site (here another loopback address) tries what a browser lets any page do without
// asking first: requests that carry "CPP Protocol" in headers it may set, with and without an Origin, and a
// WebSocket. None of them may become a raw link (which would create an instance and hold a connection) or a
// WebSocket: the first native client afterwards still gets instance 0.
TEST(UiServerBrowserConcurrent, APageOfAnotherOriginGetsNoRawLinkAndNoWebSocket)
{
    const std::string chromium = "/usr/bin/chromium";
    if (!UiTest::programExists(chromium))
        GTEST_SKIP() << "chromium is not installed";

    UiTest::TempDir profile;
    RunningServer s;
    const std::string page = R"(<!DOCTYPE html><html><body><script>
const base = "127.0.0.1:)" + std::to_string(s.port) +
                             R"(";
async function attempt(init) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 3000);
  try {
    const response = await fetch("http://" + base + "/register/cpp?ui=1&idx=65535",
                                 Object.assign({signal: abort.signal}, init));
    return "status-" + response.status;
  } catch (e) {
    return "failed";
  } finally {
    clearTimeout(timer);
  }
}
function socket() {
  return new Promise((resolve) => {
    const ws = new WebSocket("ws://" + base + "/controller/ws?ui=1&idx=0");
    const timer = setTimeout(() => resolve("timeout"), 3000);
    ws.onopen = () => { clearTimeout(timer); ws.close(); resolve("open"); };
    ws.onerror = () => { clearTimeout(timer); resolve("refused"); };
  });
}
(async () => {
  const results = [];
  results.push(await attempt({mode: "no-cors", headers: {"Accept": "CPP Protocol"}}));
  results.push(await attempt({mode: "no-cors", headers: {"Accept-Language": "CPP Protocol"}}));
  results.push(await attempt({headers: {"Accept": "CPP Protocol"}}));
  results.push(await socket());
  await fetch("/done?" + results.join(","));
})();
</script></body></html>)";
    OtherOrigin origin(page);
    ASSERT_NE(origin.port, 0) << "127.0.0.2 cannot be bound";

    Browser browser({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--disable-quic", "--user-data-dir=" + profile.path,
                     "http://127.0.0.2:" + std::to_string(origin.port) + "/"});
    ASSERT_GT(browser.pid, 0);
    const auto report = origin.waitForReport(60000);
    ASSERT_TRUE(report) << "the page did not finish; server said:\n" << s.log->text();
    EXPECT_NE(report->find(",refused"), std::string::npos) << *report;

    Client native(s.port);
    ASSERT_TRUE(native.send(rawRequest(1, 65535)));
    EXPECT_EQ(native.receiveHeader(), rawAccepted(0)) << "the page's requests made instances: " << *report;
    EXPECT_EQ(s.log->text().find("Upgrading to WebSocket"), std::string::npos);
}

} // namespace
} // namespace QLN::UI
