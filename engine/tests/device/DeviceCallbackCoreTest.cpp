#include "device/DeviceCallbackCore.h"
#include "device/SampleFifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

using namespace QLN;

namespace
{

constexpr double kTwoPi = 6.283185307179586;

/** An engine stand-in: a stereo sine of a fixed frequency, continuous across blocks, on both channels. */
struct SineEngine
{
    double rate;
    double frequency;
    double phase = 0.0;
    long long framesRendered = 0;
    long long blocks = 0;
    int failOnBlock = -1; // the block (from 0) whose render reports a failure

    AudioDevice::RenderFunction function()
    {
        return [this](InterleavedBlock& block, int frames)
        {
            for (int i = 0; i < frames; ++i)
            {
                const float v = static_cast<float>(0.5 * std::sin(phase));
                phase = std::fmod(phase + kTwoPi * frequency / rate, kTwoPi);
                block.data[2 * i] = v;
                block.data[2 * i + 1] = v;
            }
            framesRendered += frames;
            return blocks++ == failOnBlock ? EngineError::OtherFailure : EngineError::Success;
        };
    }
};

/** The residual of the best least-squares fit of a*sin + b*cos at a known frequency, relative to the
    signal's RMS: near 0 for a clean sine, large where samples are missing or repeated. */
double sineFitResidual(const std::vector<float>& x, double cyclesPerSample)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double s = std::sin(kTwoPi * cyclesPerSample * static_cast<double>(n));
        const double c = std::cos(kTwoPi * cyclesPerSample * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x[n] * s;
        xc += x[n] * c;
        xx += static_cast<double>(x[n]) * x[n];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double err = 0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double fit = a * std::sin(kTwoPi * cyclesPerSample * static_cast<double>(n)) +
                           b * std::cos(kTwoPi * cyclesPerSample * static_cast<double>(n));
        err += (x[n] - fit) * (x[n] - fit);
    }
    return std::sqrt(err / std::max(xx, 1e-30));
}

} // namespace

TEST(SampleFifo, KeepsOrderAcrossTheWrapAndDropsWhatDoesNotFit)
{
    SampleFifo fifo(8);
    const float a[6] = {1, 2, 3, 4, 5, 6};
    const float b[7] = {7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(fifo.write(a, 6), 6);
    float out[10] = {};
    EXPECT_EQ(fifo.read(out, 4), 4);
    EXPECT_EQ(fifo.write(b, 7), 6); // room for 6: 13 is dropped
    EXPECT_EQ(fifo.getCount(), 8);
    EXPECT_EQ(fifo.read(out, 10), 8);
    const float expected[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(std::equal(expected, expected + 8, out));
    EXPECT_EQ(fifo.read(out, 1), 0);
}

TEST(DeviceCallbackCore, EngineBlockIsTheConvertersInputForOneDeviceBuffer)
{
    struct Case
    {
        float engineRate, deviceRate;
        int bufferSize, engineBlock;
    };
    // bufferSize x engineRate / deviceRate, truncated.
    const Case cases[] = {{48000, 44100, 1024, 1114}, {48000, 48000, 1024, 1024}, {44100, 48000, 1024, 940},
                          {22050, 48000, 512, 235},   {96000, 44100, 256, 557},   {24000, 48000, 1, 1}};
    for (const Case& c : cases)
    {
        DeviceCallbackCore core(2, c.engineRate, c.deviceRate, c.bufferSize, {});
        EXPECT_EQ(core.getEngineBlockFrames(), c.engineBlock) << c.engineRate << " -> " << c.deviceRate;
    }
}

TEST(DeviceCallbackCore, SixtySecondsFrom48kTo44k1HaveNoSilentBlockAndNoGap)
{
    SineEngine engine{48000.0, 1000.0};
    DeviceCallbackCore core(2, 48000.0f, 44100.0f, 1024, engine.function());
    const int callbacks = 60 * 44100 / 1024;
    std::vector<float> block(2 * 1024);
    std::vector<float> left;
    left.reserve(static_cast<std::size_t>(callbacks) * 1024);
    int silentBlocks = 0;
    for (int i = 0; i < callbacks; ++i)
    {
        ASSERT_EQ(core.process(block.data(), 1024), EngineError::Success);
        float peak = 0.0f;
        for (int f = 0; f < 1024; ++f)
        {
            peak = std::max(peak, std::fabs(block[2 * f]));
            left.push_back(block[2 * f]);
            ASSERT_EQ(block[2 * f], block[2 * f + 1]);
        }
        if (peak < 0.1f)
            ++silentBlocks;
    }
    EXPECT_EQ(silentBlocks, 0);
    EXPECT_EQ(core.getPaddedCallbacks(), 0u);
    // What was rendered, converted to the device rate, is what was played plus at most about one block
    // held in the FIFO and the converter: nothing drifts.
    const double renderedAtDeviceRate = engine.framesRendered * 44100.0 / 48000.0;
    const double played = static_cast<double>(callbacks) * 1024;
    EXPECT_GE(renderedAtDeviceRate, played);
    EXPECT_LE(renderedAtDeviceRate - played, 1114.0 * 44100.0 / 48000.0 + 64.0);
    // One continuous 1 kHz sine at 44.1 kHz after the converter's onset: no sample lost or repeated.
    left.erase(left.begin(), left.begin() + 2048);
    EXPECT_LT(sineFitResidual(left, 1000.0 / 44100.0), 2e-3);
}

TEST(DeviceCallbackCore, AnyCallbackLengthIsServedWithoutSilence)
{
    struct Case
    {
        float engineRate, deviceRate;
        std::vector<int> lengths; // repeated in turn
    };
    const Case cases[] = {
        {48000, 44100, {1024}},
        {48000, 44100, {441}},
        {48000, 44100, {1, 17, 2048, 3000, 1024, 5000, 64}},
        {44100, 48000, {1024, 333, 4096}},
        {22050, 48000, {256, 1024}},
        {48000, 48000, {7, 1024, 2500}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.engineRate << " -> " << c.deviceRate << ", " << c.lengths.size()
                                        << " lengths from " << c.lengths[0]);
        SineEngine engine{c.engineRate, 700.0};
        DeviceCallbackCore core(2, c.engineRate, c.deviceRate, 1024, engine.function());
        std::vector<float> left;
        const auto total = static_cast<std::size_t>(5 * c.deviceRate);
        for (std::size_t i = 0; left.size() < total; ++i)
        {
            const int n = c.lengths[i % c.lengths.size()];
            std::vector<float> block(2 * static_cast<std::size_t>(n), -9.0f);
            ASSERT_EQ(core.process(block.data(), n), EngineError::Success);
            for (int f = 0; f < n; ++f)
                left.push_back(block[2 * static_cast<std::size_t>(f)]);
        }
        EXPECT_EQ(core.getPaddedCallbacks(), 0u);
        left.erase(left.begin(), left.begin() + 2048);
        EXPECT_LT(sineFitResidual(left, 700.0 / c.deviceRate), 2e-3);
    }
}

TEST(DeviceCallbackCore, EqualRatesPassTheEngineBlockThroughUnchanged)
{
    // A ramp of sample numbers shows any lost, repeated or altered sample.
    long long next = 0;
    AudioDevice::RenderFunction ramp = [&](InterleavedBlock& block, int frames)
    {
        for (int i = 0; i < frames * 2; ++i)
            block.data[i] = static_cast<float>(next++);
        return EngineError::Success;
    };
    DeviceCallbackCore core(2, 48000.0f, 48000.0f, 256, ramp);
    std::vector<float> block(512);
    for (int callback = 0; callback < 100; ++callback)
    {
        const long long first = next;
        ASSERT_EQ(core.process(block.data(), 256), EngineError::Success);
        // One render per callback of the device's own length: no latency added.
        ASSERT_EQ(next, first + 512);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(block[static_cast<std::size_t>(i)], static_cast<float>(first + i));
    }
    EXPECT_EQ(core.getRenderedBlocks(), 100u);
}

TEST(DeviceCallbackCore, ARenderFailureEndsTheCallbackWithItsCodeAndSilence)
{
    SineEngine engine{48000.0, 1000.0};
    engine.failOnBlock = 2;
    DeviceCallbackCore core(2, 48000.0f, 48000.0f, 512, engine.function());
    std::vector<float> block(2 * 1024, -9.0f);
    // Two blocks of 512 are asked for at once: the second render fails and is the last one.
    EXPECT_EQ(core.process(block.data(), 512), EngineError::Success);
    EXPECT_EQ(core.process(block.data(), 1024), EngineError::OtherFailure);
    EXPECT_EQ(engine.blocks, 3);
    EXPECT_EQ(core.getPaddedCallbacks(), 0u); // the failing block was still delivered in full
    std::vector<float> next(2 * 1024, -9.0f);
    engine.failOnBlock = 3;
    EXPECT_EQ(core.process(next.data(), 1024), EngineError::OtherFailure);
    // Its first half came from the failing render; the second was not rendered and is silence.
    EXPECT_TRUE(std::all_of(next.begin() + 1024, next.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(core.getPaddedCallbacks(), 1u);
}
