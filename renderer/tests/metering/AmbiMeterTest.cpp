#include "metering/AmbiMeterImpl.h"

#include "renderer/AmbiMeter.h"
#include "renderer/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <thread>
#include <vector>

#include "metering/LoudnessReference.h"

namespace
{

using namespace QLN;

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Loudness of a steady 997 Hz sine of amplitude 1 in one channel at 48000 Hz, from the K-weighting
// stages of the loudness recommendation evaluated in double.
double unitSineLoudness()
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * 997.0 / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    const double shelf = std::norm((1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2) /
                                   (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2));
    const double high =
        std::norm((1.0 - 2.0 * z1 + z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2));
    return 10.0 * std::log10(0.5 * shelf * high) - 0.691;
}

// Owns a block of channels filled by a generator g(channel, sample).
struct Block
{
    template <typename G> Block(int channels, int samples, G g) : data(static_cast<std::size_t>(channels))
    {
        for (int c = 0; c < channels; ++c)
        {
            data[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(samples));
            for (int i = 0; i < samples; ++i)
                data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = g(c, i);
            pointers.push_back(data[static_cast<std::size_t>(c)].data());
        }
    }
    AudioBuffer<float> view(int offset, int n)
    {
        std::vector<float*> p(pointers);
        for (auto& q : p)
            q += offset;
        return AudioBuffer<float>(p.data(), static_cast<int>(p.size()), n);
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST(AmbiMeterFactory, CodesPerRateAndSize)
{
    struct Case
    {
        int rate, buffer, format;
        CoreError expected;
        int ratio;
    };
    const Case cases[] = {
        {48000, 512, 7, CoreError::NoError, 4},        {44100, 512, 5, CoreError::NoError, 4},
        {96000, 256, 1, CoreError::NoError, 2},        {88200, 256, 4, CoreError::NoError, 2},
        {192000, 64, 7, CoreError::NoError, 1},        {32000, 512, 7, CoreError::UnknownError, 0},
        {22050, 512, 7, CoreError::UnknownError, 0},   {64000, 512, 7, CoreError::UnknownError, 0},
        {384000, 512, 7, CoreError::UnknownError, 0},  {0, 512, 7, CoreError::BadSampleRate, 0},
        {-48000, 512, 7, CoreError::BadSampleRate, 0}, {48000, 0, 7, CoreError::BadBufferSize, 0},
        {48000, 512, -1, CoreError::NoError, 4},       {48000, 512, 8, CoreError::NoError, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        CoreError err = CoreError::BadSpeakerConfiguration;
        std::unique_ptr<AmbiMeter> raw(
            QLN_CreateAmbiMeter(&err, c.rate, c.buffer, static_cast<AmbisonicsFormat>(c.format)));
        EXPECT_EQ(err, c.expected);
        EXPECT_EQ(raw != nullptr, c.expected == CoreError::NoError);
        CoreError err2 = CoreError::NoError;
        auto owned = CreateAmbiMeterUPtr(err2, c.rate, c.buffer, static_cast<AmbisonicsFormat>(c.format));
        EXPECT_EQ(err2, c.expected);
        EXPECT_EQ(owned == nullptr, err2 != CoreError::NoError);
        if (raw)
        {
            EXPECT_EQ(static_cast<AmbiMeterImpl*>(raw.get())->getRatio(), c.ratio);
        }
    }
    EXPECT_EQ(AmbiMeterImpl(48000, 512, AmbisonicsFormat::AmbixThirdOrder).getRingSize(), 150);
}

TEST(AmbiMeter, ChannelCountsAndWeights)
{
    struct Case
    {
        int format, channels;
        float weight;
    };
    const Case cases[] = {{-1, 0, 0.0f},    {0, 4, 0.0f}, {1, 9, 1.1600037f}, {2, 4, 0.0f},
                          {3, 9, 0.0f},     {4, 4, 0.0f}, {5, 9, 1.0220513f}, {6, 8, 0.0f},
                          {7, 16, 1.0368f}, {9, 0, 0.0f}};
    for (const auto& c : cases)
    {
        const auto f = static_cast<AmbisonicsFormat>(c.format);
        EXPECT_EQ(AmbiMeterImpl::workingChannels(f), c.channels) << c.format;
        EXPECT_EQ(AmbiMeterImpl::loudnessWeight(f), c.weight) << c.format;
        EXPECT_EQ(AmbiMeterImpl(48000, 64, f).getNumChannels(), c.channels);
    }
}

TEST(AmbiMeter, WeightedOmniLoudness)
{
    // A 997 Hz sine in W only; the loudness carries the format's weight.
    for (const int format : {5, 7})
    {
        SCOPED_TRACE(format);
        const auto f = static_cast<AmbisonicsFormat>(format);
        const int n = 28800; // 600 ms
        Block in(ambisonicChannelCount(f), n,
                 [](int c, int i)
                 { return c == 0 ? static_cast<float>(std::sin(2.0 * kPi * 997.0 * i / 48000.0)) : 0.0f; });
        AmbiMeterImpl meter(48000, 480, f);
        for (int pos = 0; pos < n; pos += 480)
        {
            auto v = in.view(pos, 480);
            ASSERT_EQ(meter.process(v, 480), CoreError::NoError);
        }
        const double expected = unitSineLoudness() + 20.0 * std::log10(AmbiMeterImpl::loudnessWeight(f));
        EXPECT_NEAR(meter.getMomentaryLoudness(), expected, 0.01);
        EXPECT_NEAR(meter.getShortTermLoudness(), expected + 10.0 * std::log10(0.6 / 3.0), 0.02);
        EXPECT_NEAR(meter.getIntegratedLoudness(), expected, 0.07);
        meter.reset();
        EXPECT_EQ(meter.getMomentaryLoudness(), kMinusInfinity);
        EXPECT_EQ(meter.getIntegratedLoudness(), kMinusInfinity);
    }
}

TEST(AmbiMeter, HeadLockedPairCountsForLoudnessAndPeak)
{
    // First-order ambiX has no loudness weight: only the head-locked pair is measured.
    AmbiMeterImpl meter(48000, 480, AmbisonicsFormat::AmbixFirstOrder);
    Block ambi(4, 480,
               [](int c, int i) { return c == 0 ? 0.25f * static_cast<float>(std::sin(i * 0.1)) : 0.0f; });
    Block stereo(2, 48000,
                 [](int c, int i)
                 { return c == 0 ? static_cast<float>(std::sin(2.0 * kPi * 997.0 * i / 48000.0)) : 0.0f; });
    auto a = ambi.view(0, 480);
    meter.process(a, 480);
    EXPECT_EQ(meter.getMomentaryLoudness(), kMinusInfinity);
    for (int pos = 0; pos < 24000; pos += 480)
    {
        auto s = stereo.view(pos, 480);
        meter.setHeadLockedStereo(s, 480);
        meter.process(a, 480);
    }
    EXPECT_NEAR(meter.getMomentaryLoudness(), unitSineLoudness(), 0.01);
    // Peak: the head-locked sine (about 1) plus the omni estimate (about 0.25 x 0.641).
    EXPECT_NEAR(std::pow(10.0, meter.getPeakDecibels() / 20.0), 1.0 + 0.25 * AmbiMeterImpl::kPeakScale, 0.02);
    // Without a new head-locked block the pair takes no part in the next estimate.
    // Once the 200 ms window has passed, only the omni estimate is left.
    for (int i = 0; i < 25; ++i)
        meter.process(a, 480);
    EXPECT_NEAR(meter.getAmbiPeak(), 0.25 * AmbiMeterImpl::kPeakScale, 0.01);
    AmbiMeterImpl fresh(48000, 480, AmbisonicsFormat::AmbixFirstOrder);
    fresh.process(a, 480);
    EXPECT_NEAR(fresh.getAmbiPeak(), 0.25 * AmbiMeterImpl::kPeakScale, 0.01);
}

TEST(AmbiMeter, PeakEstimateFromTheOrdersThatExist)
{
    // Constant inputs: after the upsampler settles the estimate is the closed form below.
    const float values[16] = {0.3f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f,
                              0.1f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    struct Case
    {
        int format;
        double expected; // (|c0| + |c1..3| + |c4..8|) x 0.64134264 over the channels present
    };
    const double k = AmbiMeterImpl::kPeakScale;
    const Case cases[] = {
        {7, (0.3 + 0.3 + std::sqrt(0.05)) * k}, // channels 9 to 15 take no part
        {5, (0.3 + 0.3 + std::sqrt(0.05)) * k},
        {3, (0.3 + 0.3 + std::sqrt(0.05)) * k},
        {6, (0.3 + 0.3 + std::sqrt(0.04)) * k}, // 8 channels
        {4, (0.3 + 0.3) * k},
        {2, (0.3 + 0.3) * k},
        {0, (0.3 + 0.3) * k},
        {-1, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        const auto f = static_cast<AmbisonicsFormat>(c.format);
        // Exactly the format's channels, so a read of a channel the format lacks would be caught.
        const int channels = ambisonicChannelCount(f);
        std::vector<std::vector<float>> data(static_cast<std::size_t>(channels));
        std::vector<float*> ptrs;
        for (int ch = 0; ch < channels; ++ch)
        {
            data[static_cast<std::size_t>(ch)].assign(256, values[ch]);
            ptrs.push_back(data[static_cast<std::size_t>(ch)].data());
        }
        AudioBuffer<float> in(ptrs.data(), channels, 256);
        AmbiMeterImpl meter(48000, 256, f);
        EXPECT_EQ(meter.getMaxPeak(), kMinusInfinity);
        for (int i = 0; i < 40; ++i) // longer than the 200 ms window
            ASSERT_EQ(meter.process(in, 256), CoreError::NoError);
        EXPECT_NEAR(meter.getAmbiPeak(), c.expected, 2e-3);
        // The start of the constant overshoots (the interpolator rings): the maximum is above it.
        if (c.expected > 0.0)
            EXPECT_GE(meter.getMaxPeak(), 20.0 * std::log10(c.expected) - 0.01);
        else
            EXPECT_EQ(meter.getMaxPeak(), kMinusInfinity);
    }
}

TEST(AmbiMeter, MaxPeakOnlyRisesUntilReset)
{
    AmbiMeterImpl meter(48000, 256, AmbisonicsFormat::AmbixSecondOrder);
    Block loud(9, 256, [](int c, int) { return c == 0 ? 0.8f : 0.0f; });
    Block soft(9, 256, [](int c, int) { return c == 0 ? 0.1f : 0.0f; });
    auto l = loud.view(0, 256), s = soft.view(0, 256);
    meter.process(l, 256);
    meter.process(l, 256);
    const float high = meter.getMaxPeak();
    EXPECT_GT(high, -5.0f);
    for (int i = 0; i < 100; ++i)
        meter.process(s, 256);
    EXPECT_EQ(meter.getMaxPeak(), high);
    EXPECT_LT(meter.getPeakDecibels(), high - 10.0f);
    meter.resetMaxPeak();
    EXPECT_EQ(meter.getMaxPeak(), kMinusInfinity);
    meter.process(s, 256);
    EXPECT_NEAR(meter.getMaxPeak(), meter.getPeakDecibels(), 1e-6);
}

TEST(AmbiMeter, BadBuffersAndEmptyBlocks)
{
    AmbiMeterImpl meter(48000, 256, AmbisonicsFormat::AmbixThirdOrder);
    Block nine(9, 256, [](int, int) { return 0.5f; });
    auto v = nine.view(0, 256);
    EXPECT_EQ(meter.process(v, 256), CoreError::NotEnoughChannels);
    Block sixteen(16, 256, [](int, int) { return 0.5f; });
    auto w = sixteen.view(0, 256);
    w.channels[3] = nullptr;
    EXPECT_EQ(meter.process(w, 256), CoreError::NullChannel);
    EXPECT_EQ(meter.getMaxPeak(), kMinusInfinity);
    auto good = sixteen.view(0, 256);
    EXPECT_EQ(meter.process(good, 100000), CoreError::NoError); // cut to the buffer
    EXPECT_GT(meter.getAmbiPeak(), 0.0f);
    EXPECT_EQ(meter.process(good, 0), CoreError::NoError); // an empty block
    EXPECT_EQ(meter.process(good, -5), CoreError::NoError);
    // Head-locked blocks of the wrong shape are ignored.
    Block mono(1, 256, [](int, int) { return 1.0f; });
    auto m = mono.view(0, 256);
    meter.setHeadLockedStereo(m, 256);
    Block pair(2, 256, [](int, int) { return 1.0f; });
    auto p = pair.view(0, 256);
    meter.setHeadLockedStereo(p, 100000);
    EXPECT_EQ(meter.process(good, 256), CoreError::NoError);
}

TEST(AmbiMeter, HybridInputIsConvertedFirst)
{
    // The 8-channel hybrid input is converted to second-order ambiX before it is measured. A 997 Hz sine
    // of amplitude 0.1 (its blocks well inside the histogram's range) in one hybrid channel lands in one
    // ambiX channel with the conversion's gain: 1/N for W, H1 (to Y, negated) and H3 (to Z), K for H4 (to ACN
    // 8, negated), N = sqrt(3 / 4 pi), K = sqrt(4 pi / 5). The first four ambiX channels carry the hybrid
    // weight 1.1600037 into the loudness; the peak estimate scales the orders' magnitudes by 0.64134264.
    const double inverseN = 1.0 / std::sqrt(3.0 / (4.0 * kPi));
    const double k = std::sqrt(4.0 * kPi / 5.0);
    struct Case
    {
        int channel;   // hybrid input channel
        double gain;   // magnitude of the conversion gain
        bool measured; // lands in one of the four loudness channels
    };
    const Case cases[] = {{0, inverseN, true}, {1, inverseN, true}, {3, inverseN, true}, {4, k, false}};
    const int n = 28800; // 600 ms
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        Block in(8, n,
                 [&](int ch, int i) {
                     return ch == c.channel
                                ? static_cast<float>(0.1 * std::sin(2.0 * kPi * 997.0 * i / 48000.0))
                                : 0.0f;
                 });
        AmbiMeterImpl meter(48000, 480, AmbisonicsFormat::Hybrid8);
        for (int pos = 0; pos < n; pos += 480)
        {
            auto v = in.view(pos, 480);
            ASSERT_EQ(meter.process(v, 480), CoreError::NoError);
        }
        if (c.measured)
        {
            const double expected = unitSineLoudness() + 20.0 * std::log10(0.1 * c.gain * 1.1600037);
            EXPECT_NEAR(meter.getMomentaryLoudness(), expected, 0.01);
            EXPECT_NEAR(meter.getIntegratedLoudness(), expected, 0.07);
        }
        else
        {
            EXPECT_EQ(meter.getMomentaryLoudness(), kMinusInfinity);
        }
        // The sine's true peak is its amplitude.
        EXPECT_NEAR(meter.getAmbiPeak(), 0.1 * c.gain * 0.64134264, 0.001 * c.gain);
    }
}

TEST(AmbiMeter, IntegratedLoudnessAboveZeroLufs)
{
    // A steady +6 LUFS tone reads +6 LUFS integrated, in the weighted omni channel and in the head-locked
    // pair alike.
    const int n = 48000 * 3, block = 480;
    const auto sine997 = [](double amplitude, int i)
    { return static_cast<float>(amplitude * std::sin(2.0 * kPi * 997.0 * i / 48000.0)); };
    struct Case
    {
        int format;
        bool headLocked; // the tone in the left head-locked channel, else in W
    };
    for (const Case c : {Case{5, false}, Case{7, false}, Case{4, true}})
    {
        SCOPED_TRACE(std::to_string(c.format));
        const auto f = static_cast<AmbisonicsFormat>(c.format);
        const double weight = c.headLocked ? 1.0 : AmbiMeterImpl::loudnessWeight(f);
        const double amplitude = std::pow(10.0, (6.0 - unitSineLoudness()) / 20.0) / weight;
        Block ambi(ambisonicChannelCount(f), n,
                   [&](int ch, int i) { return !c.headLocked && ch == 0 ? sine997(amplitude, i) : 0.0f; });
        Block pair(2, n,
                   [&](int ch, int i) { return c.headLocked && ch == 0 ? sine997(amplitude, i) : 0.0f; });
        AmbiMeterImpl meter(48000, block, f);
        for (int pos = 0; pos < n; pos += block)
        {
            auto p = pair.view(pos, block);
            auto v = ambi.view(pos, block);
            meter.setHeadLockedStereo(p, block);
            ASSERT_EQ(meter.process(v, block), CoreError::NoError);
        }
        EXPECT_NEAR(meter.getMomentaryLoudness(), 6.0, 0.01);
        EXPECT_NEAR(meter.getIntegratedLoudness(), 6.0, 0.01);
    }
}

// What the meter reads after a block.
std::vector<float> readingsOf(const AmbiMeter& meter)
{
    return {meter.getMomentaryLoudness(), meter.getShortTermLoudness(), meter.getIntegratedLoudness(),
            meter.getPeakDecibels(), meter.getMaxPeak()};
}

// Feeds two meters block by block, each its own ambisonic and head-locked signal, and expects the same
// readings after every block.
void expectSameReadings(AmbiMeter& a, Block& ambiA, Block& pairA, AmbiMeter& b, Block& ambiB, Block& pairB,
                        int length, int block)
{
    for (int pos = 0; pos + block <= length; pos += block)
    {
        auto pa = pairA.view(pos, block), pb = pairB.view(pos, block);
        auto va = ambiA.view(pos, block), vb = ambiB.view(pos, block);
        a.setHeadLockedStereo(pa, block);
        b.setHeadLockedStereo(pb, block);
        ASSERT_EQ(a.process(va, block), CoreError::NoError);
        ASSERT_EQ(b.process(vb, block), CoreError::NoError);
        const auto ra = readingsOf(a), rb = readingsOf(b);
        for (std::size_t k = 0; k < ra.size(); ++k)
            ASSERT_EQ(ra[k], rb[k]) << "reading " << k << " at sample " << pos;
    }
}

TEST(AmbiMeter, SamplesThatAreNotNumbersCountAsSilence)
{
    // A tone in the ambisonic channels and in the head-locked pair; one block of bad samples in one or all
    // ambisonic channels or in the pair. The meter reads exactly as one fed zeros there, after every block
    // (the hybrid format is converted first, so there a whole block is bad in every channel).
    const int n = 48000 * 2, block = 480, badStart = 48000;
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int format;
        float value;
        int channel; // -1: every ambisonic channel, -2: the head-locked pair
    };
    const Case cases[] = {{5, nan, 0},  {5, inf, 2},  {5, -inf, -1}, {5, nan, -2},
                          {5, inf, -2}, {1, nan, -1}, {1, inf, -1},  {7, -inf, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.format) + ", channel " + std::to_string(c.channel));
        const auto f = static_cast<AmbisonicsFormat>(c.format);
        const int channels = ambisonicChannelCount(f);
        auto tone = [](int ch, int i) {
            return static_cast<float>(0.3 / (1 + ch) *
                                      std::sin(2.0 * kPi * (500.0 + 100.0 * ch) * i / 48000.0));
        };
        auto isBad = [&](bool pair, int ch, int i)
        {
            const bool inBlock = i >= badStart && i < badStart + block;
            return inBlock && (pair ? c.channel == -2 : (c.channel == -1 || c.channel == ch));
        };
        Block bad(channels, n, [&](int ch, int i) { return isBad(false, ch, i) ? c.value : tone(ch, i); });
        Block zeros(channels, n, [&](int ch, int i) { return isBad(false, ch, i) ? 0.0f : tone(ch, i); });
        Block badPair(2, n, [&](int ch, int i) { return isBad(true, ch, i) ? c.value : tone(ch + 3, i); });
        Block zeroPair(2, n, [&](int ch, int i) { return isBad(true, ch, i) ? 0.0f : tone(ch + 3, i); });
        AmbiMeterImpl meter(48000, block, f), reference(48000, block, f);
        expectSameReadings(meter, bad, badPair, reference, zeros, zeroPair, n, block);
        for (const float r : readingsOf(meter))
            EXPECT_TRUE(std::isfinite(r));
    }
}

TEST(AmbiMeter, ResetReadsAsNew)
{
    // After reset() the meter reads as new at once, and then measures exactly as a new meter does, but for
    // the highest peak, which only resetMaxPeak() clears. Also after samples that are not numbers.
    const int n = 48000 * 2, block = 480;
    Block before(9, n,
                 [](int c, int i) {
                     return i == 30000 && c == 0 ? std::nanf("")
                                                 : 0.5f * static_cast<float>(std::sin(i * 0.05 + c));
                 });
    Block pairBefore(2, n, [](int c, int i) { return 0.4f * static_cast<float>(std::sin(i * 0.03 + c)); });
    Block after(9, n,
                [](int c, int i)
                { return c < 4 ? 0.2f * static_cast<float>(std::sin(i * 0.11 * (c + 1))) : 0.0f; });
    Block pairAfter(2, n,
                    [](int c, int i) { return 0.1f * static_cast<float>(std::sin(i * 0.07 * (c + 1))); });
    AmbiMeterImpl meter(48000, block, AmbisonicsFormat::AmbixSecondOrder);
    for (int pos = 0; pos < n; pos += block)
    {
        auto p = pairBefore.view(pos, block);
        auto v = before.view(pos, block);
        meter.setHeadLockedStereo(p, block);
        meter.process(v, block);
    }
    EXPECT_TRUE(std::isfinite(meter.getIntegratedLoudness()));
    const float highest = meter.getMaxPeak();
    meter.reset();
    EXPECT_EQ(meter.getMomentaryLoudness(), kMinusInfinity);
    EXPECT_EQ(meter.getShortTermLoudness(), kMinusInfinity);
    EXPECT_EQ(meter.getIntegratedLoudness(), kMinusInfinity);
    EXPECT_EQ(meter.getPeakDecibels(), kMinusInfinity);
    EXPECT_EQ(meter.getMaxPeak(), highest);
    meter.resetMaxPeak();
    AmbiMeterImpl fresh(48000, block, AmbisonicsFormat::AmbixSecondOrder);
    expectSameReadings(meter, after, pairAfter, fresh, after, pairAfter, n, block);
}

#ifdef OMBRA_HAVE_EBUR128

TEST(AmbiMeterEbur128, HeadLockedProgrammeGatesLikeLibebur128AtAnyBlockSize)
{
    // First-order ambiX has no loudness weight, so the integrated loudness is that of the head-locked pair:
    // tones switching between two levels every 300 ms. Blocks longer than a 100 ms hop must not give a
    // summed block the pair's share of a later hop.
    const int rate = 48000, n = rate * 8;
    std::vector<float> left(static_cast<std::size_t>(n)), right(left.size());
    for (int i = 0; i < n; ++i)
    {
        const double a = (i / 14400) % 2 == 0 ? 1.0 : 0.1;
        left[static_cast<std::size_t>(i)] = static_cast<float>(a * std::sin(2.0 * kPi * 1500.0 * i / rate));
        right[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * a * std::sin(2.0 * kPi * 440.0 * i / rate));
    }
    const double reference = referenceIntegrated(left, right, rate);
    ASSERT_FALSE(std::isnan(reference)); // libebur128 started

    for (const int block : {512, 8192})
    {
        SCOPED_TRACE(block);
        AmbiMeterImpl meter(rate, block, AmbisonicsFormat::AmbixFirstOrder);
        AudioBuffer<float> silence(block, 4);
        for (int pos = 0; pos + block <= n; pos += block)
        {
            float* pair[2] = {left.data() + pos, right.data() + pos};
            AudioBuffer<float> view(pair, 2, block);
            meter.setHeadLockedStereo(view, block);
            ASSERT_EQ(meter.process(silence, block), CoreError::NoError);
        }
        EXPECT_NEAR(meter.getIntegratedLoudness(), reference, 0.07);
    }
}

#endif

TEST(AmbiMeterConcurrent, ReadersAndResetsWhileTheAudioThreadMeasures)
{
    auto meter = std::make_unique<AmbiMeterImpl>(48000, 480, AmbisonicsFormat::AmbixSecondOrder);
    LoudnessMeter stereoMeter(48000, 480, 1.0f);
    Block in(9, 480, [](int c, int i) { return c == 0 ? static_cast<float>(std::sin(i * 0.13)) : 0.1f; });
    Block pair(2, 480, [](int, int i) { return 0.5f * static_cast<float>(std::sin(i * 0.07)); });
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            float sink = 0.0f;
            int round = 0;
            while (!done.load())
            {
                sink += meter->getMomentaryLoudness() + meter->getShortTermLoudness() +
                        meter->getIntegratedLoudness() + meter->getPeakDecibels() + meter->getMaxPeak();
                sink += stereoMeter.getIntegratedLoudness() + stereoMeter.getPeak() +
                        stereoMeter.getShortTermLoudness();
                if (++round % 16 == 0)
                {
                    meter->reset();
                    meter->resetMaxPeak();
                    stereoMeter.reset();
                }
            }
            EXPECT_FALSE(std::isnan(sink));
        });
    auto v = in.view(0, 480);
    auto s = pair.view(0, 480);
    for (int block = 0; block < 400; ++block)
    {
        meter->setHeadLockedStereo(s, 480);
        ASSERT_EQ(meter->process(v, 480), CoreError::NoError);
        stereoMeter.process(s, 480);
    }
    done = true;
    reader.join();
    // A reset reads as new: after the last one, momentary loudness comes back with the first 100 ms hop.
    for (int block = 0; block < 10; ++block)
    {
        meter->setHeadLockedStereo(s, 480);
        ASSERT_EQ(meter->process(v, 480), CoreError::NoError);
    }
    EXPECT_TRUE(std::isfinite(meter->getMomentaryLoudness()));
}

} // namespace
