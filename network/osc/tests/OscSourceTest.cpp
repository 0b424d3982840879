#include "network/osc/OscSource.h"
#include "network/osc/OscSend.h"
#include "testsupport/UdpPeer.h"

#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Every test here runs the source's receive thread beside the test thread.

namespace
{

using namespace std::chrono_literals;

std::string addressOf(const UdpPeer::Datagram& d)
{
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(d.bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(d.bytes.size()));
    return osc::ReceivedMessage(packet).AddressPattern();
}

void requestSubscription(const UdpPeer& from, std::uint16_t sourcePort, int timeoutMs, int replyPort)
{
    OscMessage request("/test/subscribe");
    request << static_cast<osc::int32>(timeoutMs) << static_cast<osc::int32>(replyPort);
    from.sendTo(sourcePort, request.done());
}

// Sends pings until the peer receives one (the request is handled on the source's thread): true when it
// arrived within about two seconds.
bool waitUntilSubscribed(OscSource& source, const UdpPeer& peer)
{
    OscMessage ping("/test/ping");
    const auto& packet = ping.done();
    for (int i = 0; i < 200; ++i)
    {
        source.send(packet);
        if (peer.receive(10ms))
        {
            peer.drain();
            return true;
        }
    }
    return false;
}

int countReceived(const UdpPeer& peer, std::chrono::milliseconds window)
{
    int n = 0;
    while (peer.receive(window))
        ++n;
    return n;
}

TEST(OscSourceConcurrent, SubscriberReceivesWhatTheSourceSends)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer peer;
    requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, peer));

    OscMessage message("/test/seconds");
    message << static_cast<osc::int64>(96000) << static_cast<osc::int32>(48000);
    source.send(message.done());
    auto d = peer.receive(1000ms);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fromPort, source.getPort());
    osc::ReceivedMessage received(
        osc::ReceivedPacket(reinterpret_cast<const char*>(d->bytes.data()),
                            static_cast<osc::osc_bundle_element_size_t>(d->bytes.size())));
    EXPECT_STREQ(received.AddressPattern(), "/test/seconds");
    auto args = received.ArgumentStream();
    osc::int64 position = 0;
    osc::int32 rate = 0;
    args >> position >> rate >> osc::EndMessage;
    EXPECT_EQ(position, 96000);
    EXPECT_EQ(rate, 48000);
}

TEST(OscSourceConcurrent, SecondSourceOnATakenPortListensElsewhere)
{
    OscSource first("/test", 0, nullptr);
    OscSource second("/test", first.getPort(), nullptr);
    EXPECT_NE(second.getPort(), first.getPort());
    EXPECT_NE(second.getPort(), 0);

    // Both really listen where they say.
    for (OscSource* source : {&first, &second})
    {
        UdpPeer peer;
        requestSubscription(peer, source->getPort(), 4000, peer.getPort());
        EXPECT_TRUE(waitUntilSubscribed(*source, peer));
    }
}

TEST(OscSourceConcurrent, RepeatedRequestsKeepOneEntry)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer peer;
    for (int i = 0; i < 3; ++i)
        requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, peer));
    requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    std::this_thread::sleep_for(50ms);

    OscMessage message("/test/x");
    source.send(message.done());
    EXPECT_EQ(countReceived(peer, 100ms), 1);
}

TEST(OscSourceConcurrent, ADifferentReplyPortIsASecondEntry)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer requester;
    UdpPeer other;
    requestSubscription(requester, source.getPort(), 4000, requester.getPort());
    requestSubscription(requester, source.getPort(), 4000, other.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, requester));
    ASSERT_TRUE(waitUntilSubscribed(source, other));
    requester.drain();

    OscMessage message("/test/x");
    source.send(message.done());
    EXPECT_EQ(countReceived(requester, 100ms), 1);
    EXPECT_EQ(countReceived(other, 100ms), 1);
}

TEST(OscSourceConcurrent, SubscriptionLapsesOneTimeOutAfterTheLastRequest)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer peer;
    requestSubscription(peer, source.getPort(), 300, peer.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, peer));
    std::this_thread::sleep_for(350ms);
    OscMessage message("/test/x");
    source.send(message.done());
    EXPECT_FALSE(peer.receive(100ms));
}

TEST(OscSourceConcurrent, MalformedRequestsAndDatagramsChangeNothing)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer peer;

    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    std::vector<Case> cases;
    {
        OscMessage m("/test/subscribe");
        m << static_cast<osc::int32>(4000);
        const auto& p = m.done();
        cases.push_back({"one argument", std::vector<char>(p.Data(), p.Data() + p.Size())});
    }
    {
        OscMessage m("/test/subscribe");
        m << 4000.0f << static_cast<float>(peer.getPort());
        const auto& p = m.done();
        cases.push_back({"float arguments", std::vector<char>(p.Data(), p.Data() + p.Size())});
    }
    for (int badPort : {0, -5, 70000})
    {
        OscMessage m("/test/subscribe");
        m << static_cast<osc::int32>(4000) << static_cast<osc::int32>(badPort);
        const auto& p = m.done();
        cases.push_back({"reply port out of range", std::vector<char>(p.Data(), p.Data() + p.Size())});
    }
    cases.push_back({"not OSC", {'a', 'b', 'c'}});
    cases.push_back(
        {"truncated bundle", {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 64}});
    {
        OscMessage m("/test/subscribe");
        m << static_cast<osc::int32>(4000) << static_cast<osc::int32>(peer.getPort());
        const auto& p = m.done();
        std::vector<char> cut(p.Data(), p.Data() + p.Size() - 4);
        cases.push_back({"truncated arguments", cut});
    }

    for (const Case& c : cases)
        peer.sendTo(source.getPort(), c.bytes.data(), c.bytes.size());
    std::this_thread::sleep_for(50ms);
    OscMessage message("/test/x");
    source.send(message.done());
    EXPECT_FALSE(peer.receive(100ms)) << "a malformed request subscribed";

    // The receive thread is still there.
    requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    EXPECT_TRUE(waitUntilSubscribed(source, peer));
}

TEST(OscSourceConcurrent, OtherMessagesGoToTheCallback)
{
    std::atomic<int> calls{0};
    std::atomic<float> value{0.0f};
    OscSource source("/test", 0,
                     [&](const osc::ReceivedMessage& m)
                     {
                         if (std::string(m.AddressPattern()) == "/test/value")
                         {
                             float v = 0.0f;
                             m.ArgumentStream() >> v;
                             value = v;
                         }
                         ++calls;
                     });
    UdpPeer peer;
    requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    OscMessage message("/test/value");
    message << 2.5f;
    peer.sendTo(source.getPort(), message.done());
    for (int i = 0; i < 200 && calls.load() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(calls.load(), 1) << "the subscription request reached the callback";
    EXPECT_EQ(value.load(), 2.5f);
}

// One request makes the source send for a bounded time only, whatever time-out it asks for: a forged request
// (the sender address of a datagram is not proven) turns the source against its target for 6 s at most. The
// suite's own subscribers, which ask for 4 s and renew every two thirds of it, stay subscribed. The same
// holds for the orientation sender, which is such a source.
TEST(OscSourceConcurrent, OneRequestCausesSixSecondsOfPacketsAtMost)
{
    OscSource source("/test", 0, nullptr);
    Video::OscSend orientation;
    UdpPeer greedy, greedyOrientation, suite;
    requestSubscription(greedy, source.getPort(), 60000, greedy.getPort());
    OscMessage request("/qln/listener/subscribe");
    request << static_cast<osc::int32>(60000) << static_cast<osc::int32>(greedyOrientation.getPort());
    greedyOrientation.sendTo(orientation.getPort(), request.done());
    requestSubscription(suite, source.getPort(), 4000, suite.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, greedy));
    suite.drain();
    for (int i = 0; i < 200 && !greedyOrientation.receive(0ms); ++i)
    {
        orientation.sendListenerOrientation({0.0f, 0.0f, 0.0f, 1.0f});
        std::this_thread::sleep_for(10ms);
    }

    // The suite's subscriber renews every 2,667 ms; past the bound the greedy ones have lapsed.
    const auto start = std::chrono::steady_clock::now();
    for (const auto at : {2667ms, 5333ms})
    {
        std::this_thread::sleep_until(start + at);
        requestSubscription(suite, source.getPort(), 4000, suite.getPort());
    }
    std::this_thread::sleep_until(start + 6300ms);
    greedy.drain();
    greedyOrientation.drain();
    suite.drain();
    OscMessage message("/test/x");
    source.send(message.done());
    orientation.sendListenerOrientation({0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(suite.receive(1000ms)) << "the renewing subscriber lapsed";
    EXPECT_FALSE(greedy.receive(100ms)) << "a 60 s request held for more than 6 s";
    EXPECT_FALSE(greedyOrientation.receive(100ms)) << "the orientation sender held a 60 s request";
}

// One address gets at most eight subscriptions; renewals of those go on.
TEST(OscSourceConcurrent, OneAddressGetsEightSubscriptionsAtMost)
{
    OscSource source("/test", 0, nullptr);
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (std::size_t i = 0; i < OscSource::kMaxSubscribersPerAddress + 1; ++i)
    {
        peers.push_back(std::make_unique<UdpPeer>());
        requestSubscription(*peers.back(), source.getPort(), 4000, peers.back()->getPort());
        std::this_thread::sleep_for(5ms); // in this order
    }
    ASSERT_TRUE(waitUntilSubscribed(source, *peers.front()));
    // From another address, the ninth's own reply port is welcome.
    UdpPeer other(0x7F000105);
    requestSubscription(other, source.getPort(), 4000, other.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, other));
    for (auto& peer : peers)
        peer->drain();
    for (auto& peer : peers)
        requestSubscription(*peer, source.getPort(), 4000, peer->getPort());
    std::this_thread::sleep_for(50ms);

    OscMessage message("/test/x");
    source.send(message.done());
    for (std::size_t i = 0; i < OscSource::kMaxSubscribersPerAddress; ++i)
        EXPECT_TRUE(peers[i]->receive(1000ms)) << "subscriber " << i;
    EXPECT_FALSE(peers.back()->receive(100ms)) << "a ninth subscription from one address";
    EXPECT_TRUE(other.receive(1000ms));
}

/** Peers on 127.0.a.b, a few to each address (within the limit per address), each subscribing once. */
std::vector<std::unique_ptr<UdpPeer>> subscribeFromMany(OscSource& source, std::size_t count,
                                                        std::uint32_t net, int timeoutMs = 4000)
{
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (std::size_t i = 0; i < count; ++i)
    {
        peers.push_back(
            std::make_unique<UdpPeer>(0x7F000000 | (net << 8) | static_cast<std::uint32_t>(1 + i / 4)));
        requestSubscription(*peers.back(), source.getPort(), timeoutMs, peers.back()->getPort());
    }
    return peers;
}

// With the table full, newcomers push out only subscriptions that were never renewed, the oldest first: a
// flood of new requests cannot cut off a subscriber that renews. When every subscription has been renewed, a
// newcomer is refused.
TEST(OscSourceConcurrent, RenewedSubscriptionsAreNeverPushedOutByNewOnes)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer genuine;
    requestSubscription(genuine, source.getPort(), 4000, genuine.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, genuine));
    requestSubscription(genuine, source.getPort(), 4000, genuine.getPort()); // its renewal

    // Three times the table in new requests, asking for long time-outs.
    auto flood = subscribeFromMany(source, 3 * OscSource::kMaxSubscribers, 1, 60000);
    std::this_thread::sleep_for(100ms);
    genuine.drain();
    for (int i = 0; i < 10; ++i)
    {
        OscMessage message("/test/n");
        message << static_cast<osc::int32>(i);
        source.send(message.done());
    }
    EXPECT_EQ(countReceived(genuine, 200ms), 10);
    // The newest of the flood are in; the oldest were pushed out by them.
    for (auto& peer : flood)
        peer->drain();
    OscMessage message("/test/x");
    source.send(message.done());
    EXPECT_TRUE(flood.back()->receive(1000ms));
    EXPECT_FALSE(flood.front()->receive(100ms));

    // Every place taken by subscribers that renewed: a newcomer waits until one of them lapses.
    OscSource full("/test", 0, nullptr);
    auto renewing = subscribeFromMany(full, OscSource::kMaxSubscribers, 2);
    ASSERT_TRUE(waitUntilSubscribed(full, *renewing.back()));
    for (auto& peer : renewing)
        requestSubscription(*peer, full.getPort(), 4000, peer->getPort());
    UdpPeer newcomer(0x7F000301);
    requestSubscription(newcomer, full.getPort(), 4000, newcomer.getPort());
    std::this_thread::sleep_for(100ms);
    for (auto& peer : renewing)
        peer->drain();
    OscMessage toAll("/test/x");
    full.send(toAll.done());
    for (std::size_t i = 0; i < renewing.size(); ++i)
        EXPECT_TRUE(renewing[i]->receive(1000ms)) << "subscriber " << i;
    EXPECT_FALSE(newcomer.receive(100ms));
}

TEST(OscSourceConcurrent, SendsFromManyThreadsAtOnce)
{
    OscSource source("/test", 0, nullptr);
    UdpPeer peer;
    requestSubscription(peer, source.getPort(), 4000, peer.getPort());
    ASSERT_TRUE(waitUntilSubscribed(source, peer));

    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back(
            [&source, t]
            {
                for (int i = 0; i < 25; ++i)
                {
                    OscMessage m("/test/n");
                    m << static_cast<osc::int32>(t * 100 + i);
                    source.send(m.done());
                }
            });
    for (auto& s : senders)
        s.join();
    int received = 0;
    while (auto d = peer.receive(200ms))
    {
        EXPECT_EQ(addressOf(*d), "/test/n");
        ++received;
    }
    EXPECT_EQ(received, 100);
}

} // namespace

namespace
{

// A source destroyed right after it was built: its loop may not have started yet, and the stop must still
// reach it.
TEST(OscSourceConcurrent, DestroyedRightAfterConstruction)
{
    for (int i = 0; i < 50; ++i)
        OscSource source("/test", 0, nullptr);
}

} // namespace
