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

} // namespace
} // namespace QLN::UI
