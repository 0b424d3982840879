// The server as careless or hostile local clients use it: connections that close while the server writes,
// connections that never finish a request, standard output that nobody reads, and two servers sharing one
// address file. Whatever they do, the hosting process lives on and new clients are served.

#include "ServerCore.h"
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

/** A masked client frame with a payload of at most 125 bytes. */
std::string maskedFrame(std::uint8_t first, const std::string& payload)
{
    std::string frame{static_cast<char>(first), static_cast<char>(0x80 | payload.size()), 1, 2, 3, 4};
    for (std::size_t j = 0; j < payload.size(); ++j)
        frame.push_back(static_cast<char>(payload[j] ^ frame[2 + j % 4]));
    return frame;
}

/** Reads what arrives within the time and whether the peer ended the stream meanwhile. */
std::pair<std::string, bool> readFor(Client& client, int milliseconds)
{
    std::string bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return {bytes, false};
        pollfd p{client.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return {bytes, true};
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Upgraded links do not hold their places for ever: a refused upgrade goes after the request time-out, a
// registered link after the idle time-out unless something arrives on it (records, the native client's
// keep-alive records, a browser's answers to the pings the server sends).
TEST(UiServerHostileClientsConcurrent, UpgradedLinksThatHoldNothingOrFallSilentAreClosed)
{
    RunningServer s(UiTest::fixtureRoot(), 0, 300, 900);
    Client owner(s.port);
    ASSERT_TRUE(owner.send(rawRequest(1, 65535)));
    ASSERT_EQ(owner.receiveHeader(), rawAccepted(0));

    Client refusedRaw(s.port), refusedWs(s.port), silentRaw(s.port), silentWs(s.port), keptRaw(s.port),
        keptWs(s.port);
    ASSERT_TRUE(refusedRaw.send(rawRequest(1, 7)));
    ASSERT_EQ(refusedRaw.receiveHeader(), UiTest::kRawNoState);
    ASSERT_TRUE(refusedWs.send("GET /controller/ws?ui=1&idx=7 HTTP/1.1\r\nUpgrade: websocket\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    ASSERT_TRUE(refusedWs.receiveHeader());
    for (Client* raw : {&silentRaw, &keptRaw})
    {
        ASSERT_TRUE(raw->send(rawRequest(1, 0)));
        ASSERT_EQ(raw->receiveHeader(), rawAccepted(0));
    }
    for (Client* ws : {&silentWs, &keptWs})
    {
        ASSERT_TRUE(ws->send(kUpgradeRequest));
        ASSERT_TRUE(ws->receiveHeader());
        ASSERT_TRUE(ws->receive(21 * 16)) << "the instance's values";
    }

    // For 2.5 idle time-outs: the kept links speak now and then (the keep-alive record has kind 3, which is
    // no kind), the owner sends nothing at all but the kept links' traffic is not its own.
    std::string keptWsBytes;
    bool keptEnded = false;
    for (int round = 0; round < 9; ++round)
    {
        ASSERT_TRUE(keptRaw.send(record(3, 0xFFFF, 0, 0.0)));
        auto [bytes, ended] = readFor(keptWs, 250);
        keptEnded = keptEnded || ended;
        keptWsBytes += bytes;
        // Answer every ping with a pong.
        for (std::size_t at = keptWsBytes.find("\x89\x00"); at != std::string::npos;
             at = keptWsBytes.find("\x89\x00", at + 2))
            ASSERT_TRUE(keptWs.send(maskedFrame(0x8A, "")));
        keptWsBytes.clear();
    }
    EXPECT_FALSE(keptEnded);

    EXPECT_TRUE(refusedRaw.drainToEnd()) << "a refused raw link is closed";
    EXPECT_TRUE(refusedWs.drainToEnd()) << "a refused WebSocket is closed";
    EXPECT_TRUE(silentRaw.drainToEnd()) << "a silent raw link is closed";
    const auto silentWsBytes = readFor(silentWs, 3000);
    EXPECT_TRUE(silentWsBytes.second) << "a WebSocket that answers no ping is closed";
    EXPECT_EQ(silentWsBytes.first.substr(0, 2), std::string("\x89\x00", 2)) << "after a ping";
    EXPECT_TRUE(owner.drainToEnd()) << "so is a silent owner";

    // The links that spoke are still there.
    ASSERT_TRUE(keptRaw.sendMessage(1, 0, 6, 3.0));
    EXPECT_EQ(keptRaw.receive(Message::kSize), record(1, 0, 6, 3.0));
    const auto pushed = keptWs.receive(16);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->substr(2), record(1, 0, 6, 3.0));
}

// Every place of the pool held by upgraded links that then fall silent: pages and plug-ins get in again once
// the idle time-out has passed.
TEST(UiServerHostileClientsConcurrent, AFullPoolOfSilentUpgradedLinksLocksNobodyOut)
{
    RunningServer s(UiTest::fixtureRoot(), 0, 300, 900);
    std::vector<std::unique_ptr<Client>> links;
    links.push_back(std::make_unique<Client>(s.port));
    ASSERT_TRUE(links.back()->send(rawRequest(1, 65535)));
    ASSERT_EQ(links.back()->receiveHeader(), rawAccepted(0));
    for (int i = 1; i < 260; ++i)
    {
        links.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(links.back()->connected);
        ASSERT_TRUE(links.back()->send(i % 2 == 0 ? rawRequest(1, 0) : kUpgradeRequest));
    }
    EXPECT_TRUE(pageIsServed(s.port));
    Client plugin(s.port);
    ASSERT_TRUE(plugin.send(rawRequest(2, 65535)));
    const auto reply = plugin.receiveHeader();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
}

// Connections that hold no registration may not keep the pool for the whole request time-out: beyond a limit
// the oldest make room, and registered links are left alone.
TEST(UiServerHostileClientsConcurrent, ConnectionsThatNeverRegisterMakeRoomBeyondTheirLimit)
{
    RunningServer s(UiTest::fixtureRoot(), 0, 60000);
    std::vector<std::unique_ptr<Client>> listeners;
    for (int i = 0; i < 100; ++i)
    {
        listeners.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(listeners.back()->send(rawRequest(1, i == 0 ? 65535 : 0)));
        ASSERT_EQ(listeners.back()->receiveHeader(), rawAccepted(0));
    }
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i)
    {
        idle.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(idle.back()->connected);
    }
    EXPECT_TRUE(pageIsServed(s.port)) << "within the five seconds of the client, long before the time-out";
    // Those that waited in the backlog meanwhile get their moment too; at most the limit stays open.
    std::size_t closed = 0;
    for (int round = 0; round < 60 && closed < 200u - ServerCore::kMaxUnregistered; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closed = 0;
        for (auto& client : idle)
            closed += client->silentFor(0) ? 0 : 1; // the end of the stream is readable
    }
    EXPECT_EQ(closed, 200u - ServerCore::kMaxUnregistered);

    for (auto& listener : listeners)
        EXPECT_TRUE(listener->silentFor(0)) << "registered links stay";
    ASSERT_TRUE(listeners.front()->sendMessage(1, 0, 6, 4.0));
    for (auto& listener : listeners)
        EXPECT_EQ(listener->receive(Message::kSize), record(1, 0, 6, 4.0));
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
