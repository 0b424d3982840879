// The server as careless or hostile local clients use it: connections that close while the server writes,
// connections that never finish a request, standard output that nobody reads, and two servers sharing one
// address file. Whatever they do, the hosting process lives on and new clients are served.

#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace QLN::UI
{
namespace
{

using namespace UiTest;

const std::string kPageRequest = "GET /controller/big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kUpgradeRequest = "GET /controller/ws?ui=1&idx=0 HTTP/1.1\r\nUpgrade: websocket\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

/** Makes close() reset the connection instead of ending it in order. */
void resetOnClose(Client& client)
{
    const linger now{1, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
}

bool pageIsServed(std::uint16_t port)
{
    Client client(port);
    const auto header = client.send(kPageRequest) ? client.receiveHeader() : std::nullopt;
    return header && header->rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

/** Runs in a child process: clients leave while the server writes to them; exits 0 when the process lived
 *  through it and the server still serves. */
[[noreturn]] void leaveWhileTheServerWrites()
{
    std::signal(SIGPIPE, SIG_DFL);
    alarm(20);
    bool served = false;
    {
        RunningServer s;
        // Pages asked for and the socket closed unread, in order or by a reset.
        for (int i = 0; i < 200; ++i)
        {
            Client client(s.port);
            client.send(kPageRequest);
            if (i % 2 == 0)
                resetOnClose(client);
            client.close();
        }
        // Raw and WebSocket listeners that go away while values stream to them.
        Client sender(s.port);
        sender.send(rawRequest(1, 65535));
        sender.receiveHeader();
        for (int round = 0; round < 30; ++round)
        {
            Client raw(s.port), ws(s.port);
            raw.send(rawRequest(1, 0));
            raw.receiveHeader();
            ws.send(kUpgradeRequest);
            ws.receiveHeader();
            for (int k = 0; k < 40; ++k)
            {
                sender.sendMessage(1, 0, 6, k);
                if (k == 10)
                {
                    resetOnClose(raw);
                    raw.close();
                    ws.close();
                }
            }
            sender.receive(40 * Message::kSize);
        }
        served = pageIsServed(s.port);
    }
    std::exit(served ? 0 : 3);
}

TEST(UiServerHostileClientsConcurrent, ClientsThatLeaveWhileTheServerWritesDoNotEndTheProcess)
{
    // SIGPIPE at its default action (the end of the process), as in a host that does not ignore it.
    EXPECT_EXIT(leaveWhileTheServerWrites(), testing::ExitedWithCode(0), "");
}

TEST(UiServerHostileClientsConcurrent, ConnectionsWithoutACompleteRequestAreClosedAndLockNobodyOut)
{
    RunningServer s(UiTest::fixtureRoot(), 0, 300);
    Client listener(s.port);
    ASSERT_TRUE(listener.send(rawRequest(1, 65535)));
    ASSERT_EQ(listener.receiveHeader(), rawAccepted(0));

    // Every place of the pool taken: idle connections, and requests that stop halfway.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 300; ++i)
    {
        idle.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(idle.back()->connected);
        if (i % 2 == 1)
        {
            ASSERT_TRUE(idle.back()->send("GET /controller/big.css HTTP/1.1\r\nHost: 127"));
        }
    }
    EXPECT_TRUE(pageIsServed(s.port)) << "a new client is served once the idle ones are gone";
    for (auto& client : idle)
        EXPECT_TRUE(client->drainToEnd());

    // A listener is past its request: it stays.
    ASSERT_TRUE(listener.sendMessage(1, 0, 6, 2.0));
    EXPECT_EQ(listener.receive(Message::kSize), UiTest::record(1, 0, 6, 2.0));
}

TEST(UiServerHostileClientsConcurrent, ARequestSplitAcrossReadsIsAnswered)
{
    RunningServer s;
    Client client(s.port);
    ASSERT_TRUE(client.send("GET /controller/bi"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.send("g.css HTTP/1.1\r\nHost: 127.0.0.1\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.send("\n\r\n"));
    const auto header = client.receiveHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *header;
}

/** Runs in a child process whose standard output is a full pipe: exits 0 when the server still serves a page
 *  after a client had it print many lines. */
[[noreturn]] void printIntoAPipeNobodyReads()
{
    alarm(20);
    // Standard output is a full pipe that nobody reads (and blocking, as the host left it).
    int ends[2];
    if (::pipe(ends) != 0)
        std::_Exit(4);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(ends[1], chunk.data(), chunk.size()) > 0)
    {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDOUT_FILENO);

    UiTest::TempDir folder;
    ServerOptions options;
    options.preferredPort = 0;
    options.uiRoot = UiTest::fixtureRoot();
    options.addressFilePath = folder.path + "/ombra_serveraddress";
    std::uint16_t port = 0;
    Server server([&](std::uint16_t p, Status) { port = p; }, options);

    // A client that has something printed for every message it sends.
    Client noisy(port);
    noisy.send(rawRequest(1, 65535));
    noisy.receiveHeader();
    for (int i = 0; i < 2000; ++i)
        noisy.sendMessage(1, 0, 99, 1.0);
    const bool served = pageIsServed(port);
    // Leave without the destructors: before the change the loop thread hangs in its write.
    std::_Exit(served ? 0 : 3);
}

TEST(UiServerHostileClientsConcurrent, StandardOutputThatNobodyReadsStallsNothing)
{
    EXPECT_EXIT(printIntoAPipeNobodyReads(), testing::ExitedWithCode(0), "");
}

TEST(UiServerHostileClientsConcurrent, TheAddressFileGoesWithTheServerThatWroteIt)
{
    UiTest::TempDir folder;
    const std::string path = folder.path + "/ombra_serveraddress";
    auto start = [&]
    {
        ServerOptions options;
        options.preferredPort = 0;
        options.uiRoot = UiTest::fixtureRoot();
        options.addressFilePath = path;
        options.log = [](const std::string&) {};
        auto port = std::make_shared<std::uint16_t>(0);
        auto server = std::make_unique<Server>([port](std::uint16_t p, Status) { *port = p; }, options);
        return std::make_pair(std::move(server), "127.0.0.1:" + std::to_string(*port));
    };

    auto [first, firstAddress] = start();
    EXPECT_EQ(UiTest::readFile(path), firstAddress);
    auto [second, secondAddress] = start();
    EXPECT_EQ(UiTest::readFile(path), secondAddress);
    first.reset();
    EXPECT_EQ(UiTest::readFile(path), secondAddress) << "the file of the server still running stays";
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file names a port nobody serves";

    // A file that someone else put in its place stays.
    auto [third, thirdAddress] = start();
    {
        std::ofstream other(path + ".other");
        other << "127.0.0.1:1";
    }
    std::filesystem::rename(path + ".other", path);
    third.reset();
    EXPECT_EQ(UiTest::readFile(path), "127.0.0.1:1");
}

} // namespace
} // namespace QLN::UI
