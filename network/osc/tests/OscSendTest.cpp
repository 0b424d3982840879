/*
 * Drives Video::OscSend over real UDP sockets and checks what reaches a peer. A test that expects
 * data first calls subscribe, which must succeed and drains the peer, then sends one message at a
 * time. nextBundle takes the datagram and checks its bundle framing, and firstMessage reads the
 * message inside. That message points into the byte vector nextBundle returned, so the vector has
 * to stay alive while the message is read.
 */
#include "network/osc/OscSend.h"
#include "testsupport/UdpPeer.h"

#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// A peer subscribed to the sender: true once a message the sender sends reaches it.
bool subscribe(Video::OscSend& sender, const UdpPeer& peer)
{
    OscMessage request("/qln/listener/subscribe");
    request << static_cast<osc::int32>(4000) << static_cast<osc::int32>(peer.getPort());
    peer.sendTo(sender.getPort(), request.done());
    // The request is handled asynchronously, so early sends may reach nobody. 200 tries of 10 ms
    // each give up after about two seconds.
    for (int i = 0; i < 200; ++i)
    {
        sender.sendListenerOrientation(QLN::QLQuat{0, 0, 0, 1});
        if (peer.receive(10ms))
        {
            // Orientations still queued from this loop would otherwise be taken by the test's
            // first nextBundle in place of the message it sent.
            peer.drain();
            return true;
        }
    }
    return false;
}

// The one message of the next datagram, which must be a bundle with the time tag "immediately".
std::optional<std::vector<unsigned char>> nextBundle(const UdpPeer& peer)
{
    auto d = peer.receive(2000ms);
    if (!d)
        return std::nullopt;
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(d->bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(d->bytes.size()));
    EXPECT_TRUE(packet.IsBundle());
    // EXPECT_TRUE records the failure but carries on, so this return is what keeps a plain message
    // from being parsed as a bundle.
    if (!packet.IsBundle())
        return std::nullopt;
    osc::ReceivedBundle bundle(packet);
    EXPECT_EQ(bundle.TimeTag(), 1u);
    EXPECT_EQ(bundle.ElementCount(), 1);
    return d->bytes;
}

// Precondition: the bytes hold a bundle whose first element is a message.
osc::ReceivedMessage firstMessage(const std::vector<unsigned char>& bytes)
{
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
    return osc::ReceivedMessage(*osc::ReceivedBundle(packet).ElementsBegin());
}

TEST(OscSendTest, OrientationGoesOutAsAnImmediateBundleOfFourFloats)
{
    Video::OscSend sender;
    UdpPeer peer;
    ASSERT_TRUE(subscribe(sender, peer));

    const struct
    {
        QLN::QLQuat q;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f, 1.0f}}, {{-0.0871557f, 0.0f, 0.0f, 0.9961947f}}, {{0.5f, -0.5f, 0.5f, -0.5f}}};
    for (const auto& c : cases)
    {
        sender.sendListenerOrientation(c.q);
        const auto bytes = nextBundle(peer);
        ASSERT_TRUE(bytes);
        const osc::ReceivedMessage message = firstMessage(*bytes);
        EXPECT_STREQ(message.AddressPattern(), "/qln/listener/unityquat");
        EXPECT_STREQ(message.TypeTags(), "ffff");
        float x, y, z, w;
        // EndMessage throws if arguments are left over, so exactly four floats must have been
        // sent.
        message.ArgumentStream() >> x >> y >> z >> w >> osc::EndMessage;
        // A float travels as its 32 bits, so exact equality holds even for values such as
        // -0.0871557f.
        EXPECT_EQ(x, c.q.x);
        EXPECT_EQ(y, c.q.y);
        EXPECT_EQ(z, c.q.z);
        EXPECT_EQ(w, c.q.w);
    }
}

TEST(OscSendTest, TransportTimeGoesOutAsInt64AndInt32)
{
    Video::OscSend sender;
    UdpPeer peer;
    ASSERT_TRUE(subscribe(sender, peer));

    // 2^40 does not fit in 32 bits: a count cut to an int32 would arrive as 0.
    sender.sendTransportTime({std::int64_t{1} << 40, 48000});
    const auto bytes = nextBundle(peer);
    ASSERT_TRUE(bytes);
    const osc::ReceivedMessage message = firstMessage(*bytes);
    EXPECT_STREQ(message.AddressPattern(), "/qln/transport/seconds");
    EXPECT_STREQ(message.TypeTags(), "hi");
    osc::int64 count = 0;
    osc::int32 rate = 0;
    message.ArgumentStream() >> count >> rate >> osc::EndMessage;
    EXPECT_EQ(count, std::int64_t{1} << 40);
    EXPECT_EQ(rate, 48000);
}

TEST(OscSendTest, WithoutSubscribersNothingIsSentAndASecondSenderTakesAnotherPort)
{
    Video::OscSend first;
    Video::OscSend second;
    // Both senders are alive here, so neither can reuse a port the other has given up.
    EXPECT_NE(first.getPort(), second.getPort());
    UdpPeer bystander;
    first.sendListenerOrientation(QLN::QLQuat{0, 0, 0, 1});
    second.sendTransportTime({0, 1});
    EXPECT_FALSE(bystander.receive(50ms));
}

} // namespace
