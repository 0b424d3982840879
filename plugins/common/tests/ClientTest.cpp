#include "ClientLoop.h"
#include "ClientTestSupport.h"
#include "FakeServer.h"

#include "plugincommon/Client.h"
#include "pluginshell/UIStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace QLN::UI::ClientTest
{
namespace
{

using UiTest::RunningServer;
using RawClient = UiTest::Client;

constexpr int kRegistered = static_cast<int>(Status::Connected);

std::string accepted(int index)
{
    return UiTest::rawAccepted(index);
}

// ---- Against the real UI server ----

TEST(ClientWithServer, RegistersGetsItsIndexAndTheInstanceValues)
{
    RunningServer server;
    ASSERT_EQ(server.status, Status::Running);
    Recorder first, second;
    Client a("127.0.0.1", server.port, first.callbacks(), kSpatialiser);
    Client b("127.0.0.1", server.port, second.callbacks(), kSpatialiser);
    ASSERT_EQ(a.getStatus(), kRegistered);
    ASSERT_EQ(b.getStatus(), kRegistered);
    EXPECT_EQ(a.getIndex(), 0);
    EXPECT_EQ(b.getIndex(), 1);
    EXPECT_EQ(first.indices, std::vector<int>{0});
    EXPECT_EQ(second.indices, std::vector<int>{1});

    // Registering as a listener brings the instance's values 5 to 26; distances start at 1.
    EXPECT_EQ(a.registerInstance(), 0);
    ASSERT_TRUE(first.waitFor([&] { return first.messages.size() >= 22; }));
    for (std::size_t i = 0; i < 22; ++i)
    {
        const Message& m = first.messages[i];
        EXPECT_EQ(m.uiKind, kSpatialiser);
        EXPECT_EQ(m.index, 0);
        EXPECT_EQ(m.propertyId, 5 + i);
        EXPECT_EQ(m.value, (m.propertyId - 7) % 3 == 0 && m.propertyId <= 25 ? 1.0 : 0.0) << m.propertyId;
    }
}

TEST(ClientWithServer, PropertiesAndTextsTravelBothWaysWithARawListener)
{
    RunningServer server;
    Recorder recorder;
    Client client("127.0.0.1", server.port, recorder.callbacks(), kSpatialiser);
    ASSERT_EQ(client.getStatus(), kRegistered);
    const int index = client.getIndex();

    RawClient raw(server.port);
    ASSERT_TRUE(raw.send(UiTest::rawRequest(2, index)));
    ASSERT_EQ(raw.receiveHeader(), accepted(index));

    ASSERT_EQ(client.sendProperty(8, -42.5), 0);
    auto forwarded = raw.receiveMessage();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->propertyId, 8);
    EXPECT_EQ(forwarded->value, -42.5);

    ASSERT_EQ(client.sendString("MyName"), 0);
    auto header = raw.receiveMessage();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->propertyId, kBlobHeader);
    EXPECT_EQ(header->value, 7.0);
    EXPECT_EQ(raw.receive(7), std::string("MyName\0", 7));

    // The server hands every change of the instance to all its listeners, the sender included.
    ASSERT_TRUE(raw.sendMessage(2, index, 6, 12.25));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 2; }));
    EXPECT_EQ(recorder.messages[0].propertyId, 8);
    EXPECT_EQ(recorder.messages[1].propertyId, 6);
    EXPECT_EQ(recorder.messages[1].value, 12.25);

    ASSERT_TRUE(raw.sendMessage(2, index, kBlobHeader, 6));
    ASSERT_TRUE(raw.send(std::string("Track\0", 6)));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.texts.size() == 2; }));
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"MyName", "Track"}));
}

TEST(ClientWithServer, AnIndexThatNamesNoInstanceIsRefused)
{
    RunningServer server;
    Recorder recorder;
    const auto start = std::chrono::steady_clock::now();
    Client client("127.0.0.1", server.port, recorder.callbacks(), kSpatialiser, 3);
    EXPECT_LT(secondsSince(start), 0.9); // the refusal ends the wait
    EXPECT_EQ(client.getStatus(), static_cast<int>(Status::Connecting));
    EXPECT_EQ(recorder.indices, std::vector<int>{0xFFFF});
    EXPECT_EQ(client.getIndex(), 0xFFFF);
    EXPECT_EQ(client.sendProperty(5, 1.0), static_cast<int>(Status::NotInitialised));
    EXPECT_EQ(client.registerInstance(), static_cast<int>(Status::NotInitialised));
    EXPECT_EQ(client.sendString("x"), static_cast<int>(Status::Disconnected));
}

// The server closes registered links that stay silent; a client that has nothing to send stays registered.
TEST(ClientConcurrent, AnIdleClientStaysRegisteredThroughTheServersIdleTimeOut)
{
    const int previous = ClientLoop::keepAlivePeriodMs().exchange(100);
    RunningServer server(UiTest::fixtureRoot(), 0, 300, 400);
    Recorder recorder;
    {
        Client client("127.0.0.1", server.port, recorder.callbacks(), kSpatialiser);
        ASSERT_EQ(client.getStatus(), kRegistered);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(client.getStatus(), kRegistered);
        EXPECT_EQ(recorder.closed, 0);
        RawClient raw(server.port);
        ASSERT_TRUE(raw.send(UiTest::rawRequest(2, client.getIndex())));
        ASSERT_EQ(raw.receiveHeader(), accepted(client.getIndex()));
        ASSERT_TRUE(raw.sendMessage(2, client.getIndex(), 6, 2.5));
        ASSERT_TRUE(recorder.waitFor([&] { return !recorder.messages.empty(); }));
        EXPECT_EQ(recorder.messages.back().value, 2.5);
    }
    ClientLoop::keepAlivePeriodMs() = previous;
}

// ---- Against a server played by hand ----

TEST(Client, SendsTheRegistrationRequestForItsKindAndIndex)
{
    FakeServer fake;
    std::thread serve(
        [&]
        {
            ASSERT_TRUE(fake.accept());
            EXPECT_EQ(fake.link->receiveHeader(),
                      "GET /register/cpp?ui=1&idx=3 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n");
            fake.link->send(accepted(3));
        });
    Recorder recorder;
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kController, 3);
    serve.join();
    EXPECT_EQ(client.getStatus(), kRegistered);
    EXPECT_EQ(client.getIndex(), 3);
}

// The reply comes in pieces (the first shorter than "HTTP"), and the first records follow it in the same
// write; every record, however split or joined, reaches onMessage once and in order, and a text announced
// by property 4 reaches onString whole.
TEST(Client, ReadsARepliesAndRecordsSplitOrJoinedAnyWay)
{
    const std::vector<std::vector<std::size_t>> splits = {{2, 9, 1000}, {1}, {5}, {13}, {14}, {15}, {1000}};
    for (const auto& pieces : splits)
    {
        SCOPED_TRACE(pieces.front());
        FakeServer fake;
        std::string stream = accepted(7);
        for (int i = 0; i < 6; ++i)
            stream += UiTest::record(2, 7, static_cast<std::uint16_t>(5 + i), i * 1.5);
        stream += UiTest::record(2, 7, kBlobHeader, 4) + std::string("abc\0", 4);
        stream += UiTest::record(2, 7, 26, 11.0);

        std::thread serve(
            [&]
            {
                ASSERT_TRUE(fake.accept());
                ASSERT_TRUE(fake.link->receiveHeader());
                std::size_t at = 0, piece = 0;
                while (at < stream.size())
                {
                    const std::size_t n =
                        std::min(pieces[std::min(piece++, pieces.size() - 1)], stream.size() - at);
                    fake.link->send(stream.substr(at, n));
                    at += n;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
        Recorder recorder;
        Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
        serve.join();
        ASSERT_EQ(client.getStatus(), kRegistered);
        EXPECT_EQ(client.getIndex(), 7);
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 7; }));
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(recorder.messages[i].propertyId, 5 + i);
            EXPECT_EQ(recorder.messages[i].value, i * 1.5);
        }
        EXPECT_EQ(recorder.messages[6].propertyId, 26);
        EXPECT_EQ(recorder.texts, std::vector<std::string>{"abc"});
    }
}

// A text length from the network is a number of bytes only from 1 to 65,535; anything else ends the link
// (instead of a huge, negative or empty allocation).
TEST(Client, AnImpossibleTextLengthClosesTheLink)
{
    const double lengths[] = {std::numeric_limits<double>::quiet_NaN(), -1.0, 0.0, 0.5, 65536.0, 1e18,
                              std::numeric_limits<double>::infinity()};
    for (double length : lengths)
    {
        SCOPED_TRACE(length);
        FakeServer fake;
        std::thread serve(
            [&]
            {
                ASSERT_TRUE(fake.accept());
                ASSERT_TRUE(fake.link->receiveHeader());
                fake.link->send(accepted(1) + UiTest::record(2, 1, kBlobHeader, length));
                EXPECT_TRUE(fake.link->drainToEnd());
            });
        Recorder recorder;
        {
            Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
            serve.join();
            ASSERT_TRUE(recorder.waitFor([&] { return recorder.closed == 1; }));
            EXPECT_EQ(client.getStatus(), static_cast<int>(Status::ClientInitial));
            EXPECT_EQ(client.sendProperty(5, 1.0), static_cast<int>(Status::NotInitialised));
        }
        EXPECT_EQ(recorder.closed, 1);
        EXPECT_TRUE(recorder.messages.empty());
    }
}

TEST(Client, AServerThatClosesMidRecordEndsTheLinkOnce)
{
    FakeServer fake;
    std::thread serve(
        [&]
        {
            ASSERT_TRUE(fake.accept());
            ASSERT_TRUE(fake.link->receiveHeader());
            fake.link->send(accepted(2) + UiTest::record(2, 2, 5, 1.0).substr(0, 9));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fake.link->close();
        });
    Recorder recorder;
    {
        Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
        serve.join();
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.closed == 1; }));
        EXPECT_EQ(client.sendProperty(5, 1.0), static_cast<int>(Status::NotInitialised));
        EXPECT_EQ(client.sendString("a"), static_cast<int>(Status::Disconnected));
    }
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(Client, WithoutAServerTheConstructorReturnsUnregistered)
{
    int port;
    {
        FakeServer closed; // a port that was just free
        port = closed.port;
    }
    Recorder recorder;
    const auto start = std::chrono::steady_clock::now();
    Client client("127.0.0.1", static_cast<std::uint16_t>(port), recorder.callbacks(), kSpatialiser);
    EXPECT_LE(secondsSince(start), 2.1);
    EXPECT_EQ(client.getStatus(), static_cast<int>(Status::ConnectFailed));
    EXPECT_EQ(client.sendProperty(5, 0.0), static_cast<int>(Status::NotInitialised));
}

// A plug-in is built on the host's message thread: a server that takes the connection but does not answer
// (busy, hung, its places all taken) holds that thread for half a second at most. Its answer, when it comes
// later, still registers the client.
TEST(ClientConcurrent, AServerThatDoesNotAnswerHoldsTheCallerHalfASecondAndALateAnswerStillCounts)
{
    FakeServer fake; // listens; the kernel accepts, nobody answers yet
    Recorder recorder;
    const auto start = std::chrono::steady_clock::now();
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
    const double waited = secondsSince(start);
    EXPECT_LT(waited, 0.9) << "not the thousand rounds of a millisecond of old";
    EXPECT_EQ(client.getStatus(), static_cast<int>(Status::Connecting));
    EXPECT_EQ(client.sendProperty(5, 0.0), static_cast<int>(Status::NotInitialised));
    EXPECT_TRUE(recorder.indices.empty());

    ASSERT_TRUE(fake.accept());
    ASSERT_TRUE(fake.link->receiveHeader());
    fake.link->send(accepted(4));
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.indices.empty(); }));
    EXPECT_EQ(recorder.indices, std::vector<int>{4});
    // The index is told just before the status changes.
    for (int i = 0; i < 5000 && client.getStatus() != kRegistered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(client.getStatus(), kRegistered);
    EXPECT_EQ(client.sendProperty(5, 1.5), 0);
    const auto sent = fake.link->receiveMessage();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value, 1.5);
}

/** Shortens the clients' keep-alive period for a test. */
struct KeepAlivePeriod
{
    explicit KeepAlivePeriod(int milliseconds)
        : previous(ClientLoop::keepAlivePeriodMs().exchange(milliseconds))
    {
    }
    ~KeepAlivePeriod() { ClientLoop::keepAlivePeriodMs() = previous; }
    int previous;
};

// The server closes registered links that stay silent: a client with nothing to say sends a keep-alive
// record (kind 3, no UI kind) once a period has passed without a write, and none while it writes anyway.
TEST(ClientConcurrent, ASilentClientSendsKeepAliveRecordsOnlyWhileItHasNothingElseToSend)
{
    KeepAlivePeriod period(100);
    FakeServer fake;
    std::thread serve = fake.acceptRegistration(2);
    Recorder recorder;
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
    serve.join();
    ASSERT_EQ(client.getStatus(), kRegistered);

    for (int i = 0; i < 3; ++i)
    {
        const auto keepAlive = fake.link->receiveMessage();
        ASSERT_TRUE(keepAlive) << i;
        EXPECT_EQ(keepAlive->uiKind, 3);
        EXPECT_EQ(keepAlive->index, 0xFFFF);
        EXPECT_EQ(keepAlive->propertyId, 0);
        EXPECT_EQ(keepAlive->value, 0.0);
    }

    // Values every 20 ms for half a second: nothing else goes out meanwhile.
    for (int i = 0; i < 25; ++i)
    {
        ASSERT_EQ(client.sendProperty(5, i), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 25; ++i)
    {
        const auto m = fake.link->receiveMessage();
        ASSERT_TRUE(m);
        if (m->uiKind == 3 && i == 0)
        {
            --i; // one that was on its way before the values
            continue;
        }
        EXPECT_EQ(m->uiKind, kSpatialiser) << i;
        EXPECT_EQ(m->value, i);
    }
}

TEST(Client, RefusesHostTextsThatAreNotIPv4Addresses)
{
    Recorder recorder;
    Client client("localhost", 1, recorder.callbacks(), kSpatialiser);
    EXPECT_EQ(client.getStatus(), static_cast<int>(Status::AddressParseFailed));
    EXPECT_EQ(client.registerInstance(), static_cast<int>(Status::NotInitialised));
}

struct TextCase
{
    std::size_t length;
    int result;
};

TEST(Client, SendsTextsAsOneHeaderAndTheBytesWithTheirZero)
{
    FakeServer fake;
    std::thread serve = fake.acceptRegistration(0);
    Recorder recorder;
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
    serve.join();
    ASSERT_EQ(client.getStatus(), kRegistered);

    const TextCase cases[] = {{0, 0}, {20, 0}, {1009, 0}, {1010, 0}, {65534, 0}, {65535, 21}};
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'n');
        for (std::size_t i = 0; i < c.length; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(client.sendString(text.c_str()), c.result);
        if (c.result != 0)
            continue;
        auto header = fake.link->receive(Message::kSize);
        ASSERT_TRUE(header);
        const Message m = Message::fromBytes(reinterpret_cast<const std::uint8_t*>(header->data()));
        EXPECT_EQ(m.uiKind, kSpatialiser);
        EXPECT_EQ(m.index, 0);
        EXPECT_EQ(m.propertyId, kBlobHeader);
        EXPECT_EQ(m.value, static_cast<double>(c.length + 1));
        EXPECT_EQ(fake.link->receive(c.length + 1), text + std::string(1, '\0'));
    }
}

TEST(Client, RefusesSendsBeyondItsPendingMessages)
{
    FakeServer fake(4096); // a small receive buffer, and the fake never reads after the reply
    std::thread serve = fake.acceptRegistration(0);
    Recorder recorder;
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
    serve.join();
    ASSERT_EQ(client.getStatus(), kRegistered);

    // Large texts fill the socket buffers until writes stay pending, then records pile up behind them.
    const std::string big(60000, 'z');
    int texts = 0;
    while (texts < 400 && client.sendString(big.c_str()) == 0)
        ++texts;
    ASSERT_LT(texts, 400);
    int queued = 0;
    while (queued < 200 && client.sendProperty(5, queued) == 0)
        ++queued;
    EXPECT_LE(queued, Client::kMaxPending);
    EXPECT_EQ(client.sendProperty(5, 1.0), static_cast<int>(Status::QueueFull));
}

} // namespace
} // namespace QLN::UI::ClientTest
