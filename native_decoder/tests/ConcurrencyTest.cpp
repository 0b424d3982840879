// The host's threads together: the render thread issues events while the main thread plays, seeks, turns
// the listener and swaps the texture, and the OSC thread delivers the transport.
#include "DecoderHost.h"
#include "TransportPublisher.h"

#include <cmath>

using namespace host;

TEST(Threads, RenderThreadConcurrentWithMainThreadCallsInModeZero)
{
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    Host hostProgram;
    HostStandIn::CpuTexture second(320, 160);
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 0, nullptr, "/nonexistent/audio.wav", 0), 1);
    std::atomic<bool> stop{false};
    std::thread render(
        [&]
        {
            while (!stop.load())
            {
                hostProgram.renderEvent();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        (i % 4 == 0 ? l.play : l.pause)();
        if (i % 7 == 0)
            l.seek(static_cast<float>(i % 9));
        l.setListenerOrientation(0.0f, std::sin(i * 0.1f), 0.0f, std::cos(i * 0.1f));
        l.setTexture(i % 2 == 0 ? static_cast<ID3D11Texture2D*>(&second)
                                : static_cast<ID3D11Texture2D*>(&hostProgram.texture));
        EXPECT_TRUE(std::isfinite(l.getTimeSeconds()));
        l.getDecodingState();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    render.join();
    l.setTexture(static_cast<ID3D11Texture2D*>(&hostProgram.texture));
    l.pause();
    l.seek(6.0f);
    // The seek's frame reaches the texture (an event may still show the frame the render thread left).
    bool arrived = false;
    for (int i = 0; i < 400 && !arrived; ++i)
    {
        arrived = hostProgram.renderUntil(0) && hostProgram.textureFrame() == 180;
        if (!arrived)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(arrived) << "the texture holds frame " << hostProgram.textureFrame();
    EXPECT_EQ(hostProgram.standIn.device.context.references.load(), 1);
}

TEST(Threads, TransportCountAndRateReadConcurrentlyAreAlwaysOneMessagesPair)
{
    // The publisher alternates rates, every message meaning the same whole second: n x 48000 at 48000 and
    // n x 96000 at 96000. A count of one message with the rate of another reads as n / 2 or 2n.
    useUniqueMediaBlocks();
    DecoderLibrary& l = library();
    TransportPublisher daw;
    daw.setPublishing(false);
    Host hostProgram;
    l.setControlHost("127.0.0.1");
    l.setControlPort(daw.getPort());
    ASSERT_EQ(l.create(frameCodeVideo().c_str(), 2, nullptr, nullptr, 0), 1);
    std::atomic<bool> stop{false};
    std::thread sender(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                const std::int32_t rate = i % 2 == 0 ? 48000 : 96000;
                daw.sendRaw([&](osc::OutboundPacketStream& p) { p << osc::int64(7) * rate << rate; });
                if (i % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    ASSERT_TRUE(mediatest::waitUntil([&] { return l.getTimeSeconds() != 0.0f; }));
    int reads = 0;
    for (; reads < 200000; ++reads)
    {
        const float t = l.getTimeSeconds();
        if (t != 7.0f)
        {
            ADD_FAILURE() << "a torn time: " << t;
            break;
        }
    }
    stop = true;
    sender.join();
    EXPECT_EQ(reads, 200000);
}
