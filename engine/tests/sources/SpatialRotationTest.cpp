// Rotation as a listener hears it, measured from outside the sources: the ambisonic bus's first-order
// direction and the binaural output's level and time differences, in both render modes; and the
// head-locked pair, which never turns.

#include "SourceTestSupport.h"
#include "SpatDecoderQueueImpl.h"
#include "dsp/EngineMath.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace QLN;
using namespace sourcetest;
namespace ref = AmbiProcessorReference;

namespace
{

/** Frames of a noise source straight ahead, encoded by the reference harmonics of a format (4 first-order
    ambiX, 1 hybrid) into the first channels of an interleaved layout of `channels` channels. */
std::vector<float> frontal(int format, int channels, int frames, Noise& noise)
{
    const std::vector<double> gains = ref::encode(format, ref::fromDegrees(0.0, 0.0));
    std::vector<float> data(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 0.0f);
    for (int f = 0; f < frames; ++f)
    {
        const float s = noise.next();
        for (std::size_t c = 0; c < gains.size(); ++c)
            data[static_cast<std::size_t>(f * channels) + c] = static_cast<float>(gains[c] * s);
    }
    return data;
}

struct Heard
{
    double ild = 0.0;
    int itd = 0;
};

/** Plays pushed frames through an engine with the listener's head turned by yawDeg and measures the
    binaural output after the first 8192 frames (fades and filters settled). */
Heard listen(int renderMode, ChannelLayout layout, const std::vector<float>& data, int channels, float yawDeg)
{
    auto engine = makeEngine(settings(48000.0f, 1024, renderMode, 24576));
    SpatDecoderQueue* queue = nullptr;
    EXPECT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
    engine->setListenerRotation(yawDeg, 0.0f, 0.0f);
    EXPECT_EQ(queue->enqueueData(data.data(), static_cast<int>(data.size()), layout),
              static_cast<int>(data.size()));
    queue->play();
    const int frames = static_cast<int>(data.size()) / channels;
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    engine->destroySpatDecoderQueue(queue);
    std::vector<float> tail(out.begin() + 2 * 8192, out.end()), left, right;
    split(tail, left, right);
    return {ildDb(left, right),
            itdSamples(lowPassed(left, 1000.0f, 48000.0f), lowPassed(right, 1000.0f, 48000.0f), 48)};
}
} // namespace

TEST(SpatialRotation, AFrontalSourceWithTheHeadTurnedLeftIsHeardOnTheRight)
{
    Noise noise;
    const std::vector<float> firstOrder = frontal(4, 4, 24576, noise);
    const std::vector<float> hybrid = frontal(1, 10, 24576, noise);
    struct Case
    {
        int renderMode;
        ChannelLayout layout;
        const std::vector<float>* data;
        int channels;
    };
    for (const Case& c : {Case{1, 21, &firstOrder, 4}, Case{1, 0, &hybrid, 10}, Case{0, 0, &hybrid, 10},
                          Case{0, 21, &firstOrder, 4}})
    {
        SCOPED_TRACE("mode " + std::to_string(c.renderMode) + " layout " + std::to_string(c.layout));
        const Heard ahead = listen(c.renderMode, c.layout, *c.data, c.channels, 0.0f);
        EXPECT_LT(std::fabs(ahead.ild), 1.0);
        EXPECT_LE(std::abs(ahead.itd), 1);
        const Heard left = listen(c.renderMode, c.layout, *c.data, c.channels, -90.0f);
        EXPECT_GT(left.ild, 3.0); // the right ear is louder
        EXPECT_GT(left.itd, 10);  // and earlier (a head gives about 0.6 ms, 30 samples)
        EXPECT_LT(left.itd, 45);
        const Heard right = listen(c.renderMode, c.layout, *c.data, c.channels, 90.0f);
        EXPECT_LT(right.ild, -3.0);
        EXPECT_LT(right.itd, -10);
    }
}

TEST(SpatialRotation, TheAmbisonicBusCarriesTheTurnedDirection)
{
    // A frontal source with the head turned 90 degrees left lies on the listener's right: first-order Y
    // (ACN 1, positive to the left) is -W and X (ACN 3) vanishes.
    EngineClock clock(48000.0f);
    SpatDecoderQueueImpl queue(48000.0f, 256, 4096, 1, clock);
    queue.onListenerRotationChanged(QLQuat::fromEuler(0.0f, -kPiF / 2.0f, 0.0f));
    Noise noise;
    const std::vector<float> data = frontal(4, 4, 1024, noise);
    ASSERT_EQ(queue.enqueueData(data.data(), static_cast<int>(data.size()), 21),
              static_cast<int>(data.size()));
    queue.play();
    AudioBuffer<float> bus(256, 21);
    for (int block = 0; block < 3; ++block)
    {
        bus.clear();
        queue.render(bus, 256); // the first block fades the matrix in
    }
    double w = 0.0, y = 0.0, x = 0.0, z = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        w += bus.channels[0][i] * bus.channels[0][i];
        y += bus.channels[1][i] * bus.channels[0][i];
        z += bus.channels[2][i] * bus.channels[0][i];
        x += bus.channels[3][i] * bus.channels[0][i];
    }
    EXPECT_GT(w, 1.0);
    EXPECT_NEAR(y / w, -1.0, 1e-3);
    EXPECT_NEAR(x / w, 0.0, 1e-3);
    EXPECT_NEAR(z / w, 0.0, 1e-3);
}

TEST(SpatialRotation, TheHeadLockedPairNeverTurnsInEitherRenderMode)
{
    // Left head-locked channel only, in the three layouts that carry a pair; the listener turned.
    struct Case
    {
        ChannelLayout layout;
        int channels;
        int leftChannel;
    };
    for (int mode : {0, 1})
    {
        for (const Case& c : {Case{0, 10, 8}, Case{24, 11, 9}, Case{26, 18, 16}})
        {
            SCOPED_TRACE("mode " + std::to_string(mode) + " layout " + std::to_string(c.layout));
            auto engine = makeEngine(settings(48000.0f, 512, mode));
            SpatDecoderQueue* queue = nullptr;
            ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
            engine->setListenerRotation(70.0f, 20.0f, 10.0f);
            Noise noise;
            std::vector<float> data(static_cast<std::size_t>(c.channels) * 2048, 0.0f), expected(2048);
            for (int f = 0; f < 2048; ++f)
                data[static_cast<std::size_t>(f * c.channels + c.leftChannel)] =
                    expected[static_cast<std::size_t>(f)] = noise.next();
            queue->enqueueData(data.data(), static_cast<int>(data.size()), c.layout);
            queue->play();
            std::vector<float> out(2 * 2048), left, right;
            engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
            split(out, left, right);
            for (int f = 0; f < 2048; ++f)
            {
                // The virtual speakers' renderer leaves residues far below a 16-bit step.
                ASSERT_NEAR(left[static_cast<std::size_t>(f)], expected[static_cast<std::size_t>(f)], 1e-6f)
                    << f;
                ASSERT_NEAR(right[static_cast<std::size_t>(f)], 0.0f, 1e-6f) << f;
            }
            engine->destroySpatDecoderQueue(queue);
        }
    }
}
