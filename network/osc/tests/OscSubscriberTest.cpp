/*
 * Tests OscSubscriber from both sides: a UdpPeer or a real OscSource plays the source, and a
 * RecordingListener collects the addresses of the messages handed on. The subscriber speaks first:
 * its request carries the reply port, so a test that sends by hand must receive and parse that
 * request before it can send anything back. The listener is declared before the subscriber and so
 * outlives it, since the receive thread may call it until the subscriber is gone.
 */
#include "network/osc/OscSubscriber.h"
#include "network/osc/OscSource.h"
#include "testsupport/UdpPeer.h"

#include <ip/PacketListener.h>
#include <osc/OscPacketListener.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Every test here runs the subscriber's receive thread beside the test thread.

namespace
{

using namespace std::chrono_literals;

// Filled on the subscriber's receive thread and read on the test thread, so both sides take the
// mutex. addresses() hands out a copy, which stays valid while the vector grows.
class RecordingListener : public osc::OscPacketListener
{
  public:
    std::vector<std::string> addresses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Polls every 2 ms and holds the lock only while copying, so ProcessMessage can get in
    // between. count is a minimum: more messages also give true.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 2000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end)
        {
            if (addresses().size() >= count)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

  protected:
    void ProcessMessage(const osc::ReceivedMessage& m, const IpEndpointName&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The message points into the receive buffer, so its address is copied into a string of
        // its own.
        received.emplace_back(m.AddressPattern());
    }

  private:
    std::mutex mutex;
    std::vector<std::string> received;
};

// The request as the source sees it: address, time-out, reply port.
struct Request
{
    std::string address;
    osc::int32 timeoutMs = 0;
    osc::int32 replyPort = 0;
};

// Extraction throws on an argument of another type and EndMessage on a surplus one, so a request
// of any other shape fails the test. The result owns its address and may outlive the datagram.
Request parseRequest(const UdpPeer::Datagram& d)
{
    osc::ReceivedMessage m(osc::ReceivedPacket(reinterpret_cast<const char*>(d.bytes.data()),
                                               static_cast<osc::osc_bundle_element_size_t>(d.bytes.size())));
    Request r;
    r.address = m.AddressPattern();
    m.ArgumentStream() >> r.timeoutMs >> r.replyPort >> osc::EndMessage;
    return r;
}

TEST(OscSubscriberConcurrent, RequestsAtOnceAndEveryTwoThirdsOfTheTimeOut)
{
    UdpPeer source;
    RecordingListener listener;
    const auto start = std::chrono::steady_clock::now();
    OscSubscriber subscriber(IpEndpointName("127.0.0.1", source.getPort()), "/test", 300, &listener);

    auto first = source.receive(1000ms);
    ASSERT_TRUE(first);
    const auto firstAt = std::chrono::steady_clock::now();
    // The renewal interval is 200 ms, two thirds of 300, so a first request that waited for one
    // interval would miss this limit.
    EXPECT_LT(firstAt - start, 150ms);
    const Request r = parseRequest(*first);
    EXPECT_EQ(r.address, "/test/subscribe");
    EXPECT_EQ(r.timeoutMs, 300);
    EXPECT_EQ(r.replyPort, first->fromPort) << "the reply port is the socket's own port";

    auto second = source.receive(1000ms);
    ASSERT_TRUE(second);
    const auto gap = std::chrono::steady_clock::now() - firstAt;
    // The expected gap is 200 ms; the bounds of 150 and 350 ms leave room for scheduling delays.
    EXPECT_GT(gap, 150ms);
    EXPECT_LT(gap, 350ms);
    EXPECT_EQ(second->bytes, first->bytes);
}

TEST(OscSubscriberConcurrent, ReceivesOnlyFromItsSource)
{
    UdpPeer source;
    UdpPeer stranger;
    RecordingListener listener;
    OscSubscriber subscriber(IpEndpointName("127.0.0.1", source.getPort()), "/test", 4000, &listener);
    auto request = source.receive(1000ms);
    ASSERT_TRUE(request);
    const std::uint16_t replyPort = static_cast<std::uint16_t>(parseRequest(*request).replyPort);

    OscMessage fromStranger("/test/stranger");
    stranger.sendTo(replyPort, fromStranger.done());
    const char garbage[] = {'x', 'y', 'z'};
    // An OSC packet's size is a multiple of four, so these three bytes cannot be parsed. The valid
    // message sent after them shows that the receive thread carries on.
    source.sendTo(replyPort, garbage, sizeof garbage);
    OscMessage fromSource("/test/source");
    fromSource << 1.0f;
    source.sendTo(replyPort, fromSource.done());

    ASSERT_TRUE(listener.waitFor(1));
    // Gives the stranger's message, sent first, time to turn up as well; the comparison of the
    // whole list would then fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.addresses(), std::vector<std::string>{"/test/source"});
}

TEST(OscSubscriberConcurrent, KeepsASubscriptionToARealSource)
{
    OscSource source("/test", 0, nullptr);
    RecordingListener listener;
    OscSubscriber subscriber(IpEndpointName("127.0.0.1", source.getPort()), "/test", 4000, &listener);
    OscMessage message("/test/seconds");
    message << static_cast<osc::int64>(1) << static_cast<osc::int32>(1);
    const auto& packet = message.done();
    // The source sends nothing to the subscriber until it has handled the request, so the same
    // packet is repeated, for about two seconds at most.
    for (int i = 0; i < 200 && listener.addresses().empty(); ++i)
    {
        source.send(packet);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(listener.addresses().empty());
    EXPECT_EQ(listener.addresses().front(), "/test/seconds");
}

TEST(OscSubscriberConcurrent, ConnectFailureIsReportedAndInert)
{
    // A broadcast address without the broadcast option: the system refuses the connection.
    testing::internal::CaptureStdout();
    {
        // This scope destroys the subscriber before the output is read, so the exact comparison
        // below also covers anything printed during destruction.
        RecordingListener listener;
        OscSubscriber subscriber(IpEndpointName(127, 255, 255, 255, 9), "/test", 4000, &listener);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("failed OscSubscriber(): unable to connect udp socket\n") +
                       "Error: " + std::strerror(EACCES) + "\n");
}

TEST(OscSubscriberConcurrent, NothingArrivesAfterDestruction)
{
    UdpPeer source;
    RecordingListener listener;
    std::uint16_t replyPort = 0;
    {
        OscSubscriber subscriber(IpEndpointName("127.0.0.1", source.getPort()), "/test", 4000, &listener);
        auto request = source.receive(1000ms);
        ASSERT_TRUE(request);
        // Kept outside the scope because the port is needed once the subscriber is gone.
        replyPort = static_cast<std::uint16_t>(parseRequest(*request).replyPort);
        OscMessage m("/test/before");
        source.sendTo(replyPort, m.done());
        // Shows that this route delivers, which gives the silence after destruction its meaning.
        ASSERT_TRUE(listener.waitFor(1));
    }
    OscMessage m("/test/after");
    source.sendTo(replyPort, m.done());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener.addresses().size(), 1u);
    // The first request was taken above and a renewal would be due only after about 2,667 ms, so a
    // datagram here could only come from the shutdown.
    EXPECT_FALSE(source.receive(50ms)) << "a request after destruction";
}

} // namespace

namespace
{

// Each of the 50 rounds destroys the subscriber at once, so the stop may come before its thread
// has begun to receive. The test passes when every destructor returns.
TEST(OscSubscriberConcurrent, DestroyedRightAfterConstruction)
{
    UdpPeer source;
    RecordingListener listener;
    for (int i = 0; i < 50; ++i)
        OscSubscriber subscriber(IpEndpointName("127.0.0.1", source.getPort()), "/test", 4000, &listener);
}

} // namespace
