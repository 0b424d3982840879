#include "blocks/Upsampler.h"
#include "metering/LoudnessChannel.h"
#include "metering/LoudnessHistogram.h"
#include "metering/PeakFollower.h"

#include "renderer/Exceptions.h"
#include "renderer/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef OMBRA_HAVE_EBUR128
#include <ebur128.h>
#endif

#include "metering/LoudnessReference.h"

namespace
{

using namespace QLN;

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// |H(f)|^2 of a biquad (b0 b1 b2 / 1 a1 a2) in double.
double powerGain(const double (&b)[3], const double (&a)[2], double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::norm((b[0] + b[1] * z1 + b[2] * z2) / (1.0 + a[0] * z1 + a[1] * z2));
}

struct KWeighting
{
    int rate;
    double shelfB[3], shelfA[2], highB[3], highA[2];
};

// The stage coefficients at the tabled rates, written out again here; at 48000 Hz those printed in the
// loudness recommendation.
const KWeighting kKWeighting[] = {
    {44100,
     {1.5311118, -2.6531298, 1.1708801},
     {-1.6649957, 0.7138577},
     {0.99291658, -1.9858332, 0.99291658},
     {-1.985783, 0.98588336}},
    {48000,
     {1.53512485958697, -2.69169618940638, 1.19839281085285},
     {-1.69065929318241, 0.73248077421585},
     {1.0, -2.0, 1.0},
     {-1.99004745483398, 0.99007225036621}},
    {96000,
     {1.5598707, -2.9279137, 1.3792547},
     {-1.8453199, 0.85653156},
     {0.99711627, -1.9942325, 0.99711627},
     {-1.9942243, 0.9942409}},
    {192000,
     {1.5723237, -3.0479341, 1.4785196},
     {-1.9225795, 0.92548877},
     {0.99866802, -1.997336, 0.99866802},
     {-1.9973342, 0.9973378}},
};

// Loudness of a steady sine of this amplitude in one channel, from the stage responses.
double sineLoudness(const KWeighting& k, double f, double amplitude)
{
    const double gain = powerGain(k.shelfB, k.shelfA, f, k.rate) * powerGain(k.highB, k.highA, f, k.rate);
    return 10.0 * std::log10(0.5 * amplitude * amplitude * gain) - 0.691;
}

std::vector<float> sine(int n, double f, double rate, double amplitude, double phase = 0.0)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * kPi * f * i / rate + phase));
    return x;
}

// Feeds a stereo pair to a meter in blocks.
void feed(LoudnessMeter& meter, const std::vector<float>& left, const std::vector<float>& right, int block)
{
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (std::size_t pos = 0; pos < left.size(); pos += static_cast<std::size_t>(block))
    {
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - pos));
        float* channels[2] = {const_cast<float*>(left.data() + pos), const_cast<float*>(right.data() + pos)};
        AudioBuffer<float> view(channels, 2, n);
        meter.process(view, n);
    }
}

// Signals are kept short in sanitizer builds, where everything runs many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kDurationScale = 0.25;
#else
constexpr double kDurationScale = 1.0;
#endif

// A 1 kHz sine in both channels, in segments of a level (dBFS: the peak amplitude) and a length.
struct Segment
{
    double dbfs;
    double seconds;
};

std::vector<float> toneSegments(const std::vector<Segment>& segments, int rate, double durationScale)
{
    std::vector<float> x;
    for (const auto& s : segments)
    {
        const int n = static_cast<int>(std::lround(s.seconds * durationScale * rate));
        const double amplitude = std::pow(10.0, s.dbfs / 20.0);
        const std::size_t start = x.size();
        x.resize(start + static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(start + static_cast<std::size_t>(i)) / rate;
            x[start + static_cast<std::size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2.0 * kPi * 1000.0 * t));
        }
    }
    return x;
}

TEST(LoudnessHistogram, BinsAndIndices)
{
    LoudnessHistogram h(-70.0f, 0.0f);
    EXPECT_NEAR(h.getBinLoudness(0), -69.965, 1e-5);
    EXPECT_NEAR(h.getBinLoudness(999), -0.035, 1e-3); // accumulated in float
    for (int bin : {0, 1, 500, 956, 999})
        EXPECT_NEAR(h.getBinMeanSquare(bin), std::pow(10.0, (h.getBinLoudness(bin) + 0.691) / 10.0),
                    1e-6 * h.getBinMeanSquare(bin));

    struct Case
    {
        float loudness;
        int bin;
    };
    const Case cases[] = {{-70.0f, 0},
                          {-69.95f, 0},
                          {-69.92f, 1},
                          {-35.0f, 500},
                          {-3.06f, 956},
                          {-0.01f, 999},
                          {0.0f, 999},
                          {12.0f, 999},
                          {-100.0f, 0},
                          {kMinusInfinity, 0},
                          {std::numeric_limits<float>::infinity(), 999},
                          {std::nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(h.indexOf(c.loudness), c.bin) << c.loudness;

    for (int bin = 0; bin < LoudnessHistogram::kNumBins; ++bin)
        EXPECT_EQ(h.getCount(bin), 0u);
    EXPECT_EQ(h.weightedMeanSquare(0), 0.0f);
}

TEST(LoudnessHistogram, InvertedRangeIsRefused)
{
    try
    {
        LoudnessHistogram h(0.0f, -70.0f);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "invalid range");
    }
}

TEST(LoudnessMeter, FullScaleSineReadsMinus3LufsMomentary)
{
    const auto x = sine(48000 / 5 * 2, 997.0, 48000.0, 1.0); // 400 ms
    const std::vector<float> silence(x.size(), 0.0f);
    LoudnessMeter meter(48000, 512, 1.0f);
    feed(meter, x, silence, 512);
    EXPECT_NEAR(meter.getMomentaryLoudness(), -3.01, 0.01);
    EXPECT_NEAR(meter.getMomentaryLoudness(), sineLoudness(kKWeighting[1], 997.0, 1.0), 0.005);
    // Either channel.
    LoudnessMeter right(48000, 512, 1.0f);
    feed(right, silence, x, 512);
    EXPECT_EQ(right.getMomentaryLoudness(), meter.getMomentaryLoudness());
}

TEST(LoudnessMeter, SteadySineAtEveryTabledRate)
{
    for (const auto& k : kKWeighting)
    {
        for (const double f : {100.0, 997.0, 5000.0})
        {
            SCOPED_TRACE(std::to_string(k.rate) + " Hz, " + std::to_string(f));
            const auto x = sine(k.rate * 6 / 10, f, k.rate, 0.5); // 600 ms
            LoudnessMeter meter(k.rate, 1024, 1.0f);
            feed(meter, x, std::vector<float>(x.size(), 0.0f), 1000);
            // Low notes near the high-pass corner feel the single-precision coefficients at high rates.
            EXPECT_NEAR(meter.getMomentaryLoudness(), sineLoudness(k, f, 0.5), f < 200.0 ? 0.03 : 0.01);
        }
    }
}

TEST(LoudnessMeter, UntabledRatesAreWeightedToo)
{
    // 88200 Hz measures (true-peak ratio 2) like its neighbours: a 997 Hz sine still reads about -3.01.
    const auto x = sine(88200, 997.0, 88200.0, 1.0);
    LoudnessMeter meter(88200, 1024, 1.0f);
    feed(meter, x, std::vector<float>(x.size(), 0.0f), 1024);
    EXPECT_NEAR(meter.getMomentaryLoudness(), -3.01, 0.02);
    EXPECT_NEAR(meter.getIntegratedLoudness(), -3.01, 0.1);
}

TEST(LoudnessMeter, MomentaryAndShortTermWindows)
{
    const int rate = 48000;
    const auto x = sine(rate * 4, 997.0, rate, 1.0);
    const std::vector<float> silence(x.size(), 0.0f);
    const double full = sineLoudness(kKWeighting[1], 997.0, 1.0);
    LoudnessMeter meter(rate, 4800, 1.0f);
    struct Step
    {
        int hops;         // hops of 100 ms fed so far
        double momentary; // below the full loudness, in LU
        double shortTerm;
    };
    const Step steps[] = {{1, 10 * std::log10(0.25), 10 * std::log10(1.0 / 30)},
                          {3, 10 * std::log10(0.75), 10 * std::log10(3.0 / 30)},
                          {4, 0.0, 10 * std::log10(4.0 / 30)},
                          {15, 0.0, 10 * std::log10(0.5)},
                          {30, 0.0, 0.0},
                          {40, 0.0, 0.0}};
    int fed = 0;
    for (const auto& s : steps)
    {
        for (; fed < s.hops; ++fed)
        {
            float* ch[2] = {const_cast<float*>(x.data()) + fed * 4800, const_cast<float*>(silence.data())};
            AudioBuffer<float> view(ch, 2, 4800);
            meter.process(view, 4800);
        }
        SCOPED_TRACE(s.hops);
        // The first hop starts with the filters at rest: allow for their settling.
        EXPECT_NEAR(meter.getMomentaryLoudness(), full + s.momentary, 0.02);
        EXPECT_NEAR(meter.getShortTermLoudness(), full + s.shortTerm, 0.02);
    }
}

TEST(LoudnessMeter, SilenceAndTheAbsoluteGate)
{
    LoudnessMeter meter(48000, 480, 1.0f);
    EXPECT_EQ(meter.getMomentaryLoudness(), kMinusInfinity);
    EXPECT_EQ(meter.getShortTermLoudness(), kMinusInfinity);
    EXPECT_EQ(meter.getIntegratedLoudness(), kMinusInfinity);
    // About -75 LUFS: the blocks are measured but never counted.
    const double amplitude = std::pow(10.0, (-75.0 - sineLoudness(kKWeighting[1], 997.0, 1.0)) / 20.0);
    const auto quiet = sine(48000 * 2, 997.0, 48000.0, amplitude);
    feed(meter, quiet, quiet, 480);
    EXPECT_NEAR(meter.getMomentaryLoudness(), -75.0 + 3.01, 0.05);
    EXPECT_EQ(meter.getIntegratedLoudness(), kMinusInfinity);
    // Louder blocks count, the three that still hold quiet hops too (a quarter, half and three quarters of
    // the loud power).
    const auto loud = sine(48000, 997.0, 48000.0, amplitude * 100.0);
    feed(meter, loud, loud, 480);
    EXPECT_NEAR(meter.getIntegratedLoudness(), -75.0 + 40.0 + 3.0103 + 10.0 * std::log10(8.5 / 10.0), 0.07);
}

TEST(LoudnessMeter, RelativeGate)
{
    // 5 s at about -20 LUFS, then 5 s at a lower level, in the left channel.
    // Blocks are counted from the fourth hop on (the first full 400 ms): 47 loud ones, three across the
    // change (3/4, 1/2 and 1/4 of the loud power plus the rest from the quiet one) and 47 quiet ones.
    struct Case
    {
        double quietLevel; // LUFS of the second half
        double expected;   // integrated loudness (power mean of the blocks that pass the gate)
    };
    const double loudLevel = -20.0;
    const double q = std::pow(10.0, -0.8);
    const Case cases[] = {
        // 20 LU down: below the relative gate (about -32 LUFS), left out.
        {-40.0, loudLevel + 10.0 * std::log10((47.0 + 1.5) / 50.0)},
        // 8 LU down: above the gate, part of the mean.
        {-28.0, loudLevel + 10.0 * std::log10((47.0 + 1.5 + 1.5 * q + 47.0 * q) / 97.0)},
    };
    const double unit = sineLoudness(kKWeighting[1], 997.0, 1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quietLevel);
        auto x = sine(240000, 997.0, 48000.0, std::pow(10.0, (loudLevel - unit) / 20.0));
        const auto quiet = sine(240000, 997.0, 48000.0, std::pow(10.0, (c.quietLevel - unit) / 20.0));
        x.insert(x.end(), quiet.begin(), quiet.end());
        LoudnessMeter meter(48000, 1024, 1.0f);
        feed(meter, x, std::vector<float>(x.size(), 0.0f), 1024);
        EXPECT_NEAR(meter.getIntegratedLoudness(), c.expected, 0.07);
    }
}

// What a meter display reads after a block.
struct Readings
{
    float momentary, shortTerm, integrated, peak;
};

Readings readingsOf(const LoudnessMeter& meter)
{
    return {meter.getMomentaryLoudness(), meter.getShortTermLoudness(), meter.getIntegratedLoudness(),
            meter.getPeak()};
}

// Two meters, each fed its own stereo signal in blocks, read exactly the same after every block.
void expectSameReadings(LoudnessMeter& a, std::vector<float>& aLeft, std::vector<float>& aRight,
                        LoudnessMeter& b, std::vector<float>& bLeft, std::vector<float>& bRight, int block)
{
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= aLeft.size();
         pos += static_cast<std::size_t>(block))
    {
        float* ach[2] = {aLeft.data() + pos, aRight.data() + pos};
        float* bch[2] = {bLeft.data() + pos, bRight.data() + pos};
        AudioBuffer<float> aView(ach, 2, block), bView(bch, 2, block);
        a.process(aView, block);
        b.process(bView, block);
        const Readings ra = readingsOf(a), rb = readingsOf(b);
        ASSERT_EQ(ra.momentary, rb.momentary) << "at sample " << pos;
        ASSERT_EQ(ra.shortTerm, rb.shortTerm) << "at sample " << pos;
        ASSERT_EQ(ra.integrated, rb.integrated) << "at sample " << pos;
        ASSERT_EQ(ra.peak, rb.peak) << "at sample " << pos;
    }
}

TEST(LoudnessMeter, ResetReadsAsNew)
{
    const auto x = sine(48000 * 2, 997.0, 48000.0, 0.5);
    std::vector<float> broken = x;
    std::fill(broken.begin() + 40000, broken.begin() + 40480, std::nanf(""));
    struct Case
    {
        const char* name;
        const std::vector<float>* before; // what the meter measured before the reset
    };
    const Case cases[] = {{"after a tone", &x}, {"after a block of NaN", &broken}};
    // Afterwards: a quieter tone in the left channel, then a louder one in both.
    auto after = sine(48000 * 4, 1500.0, 48000.0, 0.2);
    const auto louder = sine(48000 * 2, 440.0, 48000.0, 0.7);
    after.insert(after.end(), louder.begin(), louder.end());
    std::vector<float> afterRight(48000 * 4, 0.0f);
    afterRight.insert(afterRight.end(), louder.begin(), louder.end());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoudnessMeter meter(48000, 480, 1.0f);
        feed(meter, *c.before, *c.before, 480);
        EXPECT_TRUE(std::isfinite(meter.getIntegratedLoudness()));
        meter.reset();
        // At once, before the next block.
        const Readings r = readingsOf(meter);
        EXPECT_EQ(r.momentary, kMinusInfinity);
        EXPECT_EQ(r.shortTerm, kMinusInfinity);
        EXPECT_EQ(r.integrated, kMinusInfinity);
        EXPECT_EQ(r.peak, 0.0f);
        // Then it measures exactly as a meter that never saw the earlier signal: less than the first
        // 400 ms block counts nothing, and every reading equals the new meter's after every block.
        LoudnessMeter fresh(48000, 480, 1.0f);
        expectSameReadings(meter, after, afterRight, fresh, after, afterRight, 480);
        EXPECT_TRUE(std::isfinite(meter.getIntegratedLoudness()));
    }
}

TEST(LoudnessMeter, EbuTech3341LoudnessCases)
{
    // The minimum-requirement signals of EBU Tech 3341 that are made of 1 kHz sines, generated here: the
    // expected values hold within +-0.1 LU.
    struct Case
    {
        int number;
        std::vector<Segment> segments;
        double expected;
        bool steady; // momentary and short-term read the expected value too
    };
    const Case cases[] = {
        {1, {{-23.0, 20.0}}, -23.0, true},
        {2, {{-33.0, 20.0}}, -33.0, true},
        {3, {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, -23.0, false},
        {4, {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}}, -23.0, false},
        {5, {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, -23.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("case " + std::to_string(c.number));
        const auto x = toneSegments(c.segments, 48000, kDurationScale);
        LoudnessMeter meter(48000, 512, 1.0f);
        feed(meter, x, x, 512);
        EXPECT_NEAR(meter.getIntegratedLoudness(), c.expected, 0.1);
        if (c.steady)
        {
            EXPECT_NEAR(meter.getMomentaryLoudness(), c.expected, 0.1);
            EXPECT_NEAR(meter.getShortTermLoudness(), c.expected, 0.1);
        }
#ifdef OMBRA_HAVE_EBUR128
        EXPECT_NEAR(meter.getIntegratedLoudness(), referenceIntegrated(x, x, 48000), 0.01);
#endif
    }
}

TEST(LoudnessMeter, EbuTech3341TruePeakCases)
{
    // Sines at a quarter of the rate in both channels: expected true peak within +0.2 / -0.4 dB.
    struct Case
    {
        int number;
        double amplitude, phaseDegrees, expected;
    };
    const Case cases[] = {{15, 0.5, 0.0, -6.0}, {16, 0.5, 45.0, -6.0}, {19, 1.41, 45.0, 3.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("case " + std::to_string(c.number));
        const auto x = sine(48000, 12000.0, 48000.0, c.amplitude, c.phaseDegrees * kPi / 180.0);
        LoudnessMeter meter(48000, 512, 1.0f);
        feed(meter, x, x, 512);
        EXPECT_GE(meter.getPeakDecibels(), c.expected - 0.4);
        EXPECT_LE(meter.getPeakDecibels(), c.expected + 0.2);
    }
}

TEST(LoudnessMeter, ProgrammesAboveZeroLufs)
{
    // Steady tones from just below to well above 0 LUFS read their own loudness integrated: nothing stops
    // at the top of the histogram and nothing moves in its steps.
    const double unit = sineLoudness(kKWeighting[1], 997.0, 1.0) + 10.0 * std::log10(2.0); // both channels
    for (const double target : {-0.5, 0.02, 0.5, 6.0, 12.0})
    {
        SCOPED_TRACE(target);
        const auto x = sine(48000 * 5, 997.0, 48000.0, std::pow(10.0, (target - unit) / 20.0));
        LoudnessMeter meter(48000, 512, 1.0f);
        feed(meter, x, x, 512);
        EXPECT_NEAR(meter.getMomentaryLoudness(), target, 0.01);
        EXPECT_NEAR(meter.getIntegratedLoudness(), target, 0.01);
#ifdef OMBRA_HAVE_EBUR128
        EXPECT_NEAR(meter.getIntegratedLoudness(), referenceIntegrated(x, x, 48000), 0.01);
#endif
    }
}

TEST(LoudnessMeter, SamplesThatAreNotNumbersCountAsSilence)
{
    // Two seconds of a -23 LUFS tone, one block with bad samples, then a minute of the tone (five seconds
    // after single bad samples). The meter must measure as if the bad samples were zeros (the same readings
    // after every block as a meter fed those zeros), and the time after must read the tone. A sample so
    // large that the K-weighting overflows (the largest float) silences its block for the loudness.
    const int rate = 48000, block = 512;
    const double unit = sineLoudness(kKWeighting[1], 1000.0, 1.0) + 10.0 * std::log10(2.0);
    const double amplitude = std::pow(10.0, (-23.0 - unit) / 20.0);
    const int before = 2 * rate / block * block;
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float value;
        bool wholeBlock; // every sample of the block, or only its 100th
        bool sameAsZeros;
        double secondsAfter;
    };
    const Case cases[] = {{"NaN block", nan, true, true, 60.0},
                          {"+inf block", inf, true, true, 60.0},
                          {"-inf block", -inf, true, true, 60.0},
                          {"one NaN", nan, false, true, 5.0},
                          {"one +inf", inf, false, true, 5.0},
                          {"one -inf", -inf, false, true, 5.0},
                          {"one largest float", std::numeric_limits<float>::max(), false, false, 5.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto x = sine(before + block + static_cast<int>(c.secondsAfter * kDurationScale * rate), 1000.0,
                            rate, amplitude);
        auto bad = x, zeroed = x;
        for (int i = 0; i < block; ++i)
            if (c.wholeBlock || i == 100)
            {
                bad[static_cast<std::size_t>(before + i)] = c.value;
                zeroed[static_cast<std::size_t>(before + i)] = 0.0f;
            }
        LoudnessMeter meter(rate, block, 1.0f);
        if (c.sameAsZeros)
        {
            LoudnessMeter reference(rate, block, 1.0f);
            expectSameReadings(meter, bad, bad, reference, zeroed, zeroed, block);
        }
        else
        {
            feed(meter, bad, bad, block);
            // The block counted as silence: what it leaves in the integrated loudness is that of zeros there.
            std::fill(zeroed.begin() + before, zeroed.begin() + before + block, 0.0f);
        }
        EXPECT_NEAR(meter.getMomentaryLoudness(), -23.0, 0.01);
        EXPECT_NEAR(meter.getShortTermLoudness(), -23.0, 0.01);
        EXPECT_NEAR(meter.getIntegratedLoudness(), -23.0, 0.01);
        EXPECT_NEAR(meter.getPeakDecibels(), 20.0 * std::log10(amplitude), 0.05);
#ifdef OMBRA_HAVE_EBUR128
        EXPECT_NEAR(meter.getIntegratedLoudness(), referenceIntegrated(zeroed, zeroed, rate), 0.01);
#endif
    }
}

TEST(LoudnessMeter, ChannelWeightScalesTheMeanSquare)
{
    const auto x = sine(48000, 997.0, 48000.0, 0.5);
    LoudnessMeter plain(48000, 512, 1.0f);
    LoudnessMeter weighted(48000, 512, 2.0f);
    feed(plain, x, x, 512);
    feed(weighted, x, x, 512);
    EXPECT_NEAR(weighted.getMomentaryLoudness() - plain.getMomentaryLoudness(), 20.0 * std::log10(2.0), 1e-3);
    // Two equal channels read 3.01 LU above one.
    EXPECT_NEAR(plain.getMomentaryLoudness(), sineLoudness(kKWeighting[1], 997.0, 0.5) + 3.0103, 0.01);
}

TEST(LoudnessMeter, OddBuffersAreNotMeasuredPastTheirEnd)
{
    LoudnessMeter meter(48000, 256, 1.0f);
    std::vector<float> a(100, 0.5f);
    float* one[1] = {a.data()};
    AudioBuffer<float> mono(one, 1, 100);
    meter.process(mono, 100); // one channel: ignored
    float* withNull[2] = {a.data(), nullptr};
    AudioBuffer<float> broken(withNull, 2, 100);
    meter.process(broken, 100);
    EXPECT_EQ(meter.getPeak(), 0.0f);
    float* two[2] = {a.data(), a.data()};
    AudioBuffer<float> stereo(two, 2, 100);
    meter.process(stereo, 5000); // cut to the buffer's 100 samples
    EXPECT_GT(meter.getPeak(), 0.0f);
}

TEST(LoudnessChannel, EveryHopEntersItsBlockInTheHistogram)
{
    // One second of a full-scale sine: ten hops, each entering its 400 ms block (the first three still hold
    // the silence before the start: a quarter, half and three quarters of the power).
    LoudnessChannel channel(48000, 480);
    EXPECT_EQ(channel.getBlockSize(), 19200);
    EXPECT_EQ(channel.getHopSize(), 4800);
    const auto x = sine(48000, 997.0, 48000.0, 1.0);
    for (int pos = 0; pos < 48000; pos += 480)
        channel.process(x.data() + pos, 480);
    const auto& h = channel.getHistogram();
    std::uint64_t total = 0;
    for (int bin = 0; bin < LoudnessHistogram::kNumBins; ++bin)
        total += h.getCount(bin);
    EXPECT_EQ(total, 10u);
    const float full = channel.getMomentaryLoudness();
    // -3.01 LUFS lies on a bin edge: the seven full blocks fall into the bins beside it.
    const int fullBin = h.indexOf(full);
    EXPECT_EQ(h.getCount(fullBin - 1) + h.getCount(fullBin) + h.getCount(fullBin + 1), 7u);
    EXPECT_EQ(h.getCount(h.indexOf(full + 10.0f * std::log10(0.25f))), 1u);
    // The absolute-gated mean square is the counted blocks' bin values averaged; the relative gate of a
    // mean square 10 LU above the quarter block leaves that block out.
    double expected = 0.0;
    for (int bin = 0; bin < LoudnessHistogram::kNumBins; ++bin)
        expected += static_cast<double>(h.getCount(bin)) * h.getBinMeanSquare(bin);
    EXPECT_NEAR(channel.getAbsoluteGatedMeanSquare(), expected / 10.0, 1e-6);
    const float quarterMs = h.getBinMeanSquare(h.indexOf(full + 10.0f * std::log10(0.25f)));
    const float aboveQuarter = quarterMs * 10.5f; // its gate lies just above the quarter block
    const float gated = channel.getRelativeGatedMeanSquare(aboveQuarter);
    EXPECT_NEAR(gated, (expected - quarterMs) / 9.0, 1e-5);
    EXPECT_NEAR(channel.getIntegratedLoudness(aboveQuarter), 10.0 * std::log10(gated) - 0.691, 1e-4);
    EXPECT_EQ(channel.getRelativeGatedMeanSquare(1e6f), 0.0f); // nothing that loud
    channel.reset();
    EXPECT_EQ(channel.getAbsoluteGatedMeanSquare(), 0.0f);
    EXPECT_EQ(channel.getIntegratedLoudness(), kMinusInfinity);
    EXPECT_EQ(channel.getMomentaryLoudness(), full);
}

TEST(Upsampler, TapsAreTheKaiserWindowedSinc)
{
    // I0 by its power series, in double.
    const auto i0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    for (const int ratio : {2, 4})
    {
        SCOPED_TRACE(ratio);
        const auto& taps = ratio == 4 ? Upsampler::ratio4Taps() : Upsampler::ratio2Taps();
        double h[41];
        double designSum = 0.0;
        for (int k = -20; k <= 20; ++k)
        {
            const double x = static_cast<double>(k) / ratio;
            const double sinc = k == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double r = static_cast<double>(k) / 20.0;
            h[k + 20] = sinc * i0(8.0 * std::sqrt(1.0 - r * r)) / i0(8.0);
            designSum += h[k + 20];
        }
        // The tables hold the design scaled to a gain of exactly the ratio at zero frequency, to five
        // significant digits: every tap within 6e-5 of its value (relative), the zeros of the sinc exact.
        double sum = 0.0;
        for (int k = -20; k <= 20; ++k)
        {
            const double expected = h[k + 20] * ratio / designSum;
            const float tap = taps[static_cast<std::size_t>(k + 20)];
            if (k % ratio == 0 && k != 0)
                EXPECT_EQ(tap, 0.0f) << k;
            else
                EXPECT_NEAR(tap, expected, 6e-5 * std::fabs(expected)) << k;
            sum += tap;
        }
        EXPECT_NEAR(sum, ratio, 1e-3); // gain at zero frequency
    }
    EXPECT_EQ(Upsampler::ratio4Taps()[20], 1.0001f);
    EXPECT_EQ(Upsampler::ratio2Taps()[20], 1.0f);
}

TEST(Upsampler, ImpulseGivesTheTapsAndBlocksJoin)
{
    for (const int ratio : {1, 2, 4})
    {
        SCOPED_TRACE(ratio);
        Upsampler whole(ratio, 64);
        EXPECT_EQ(whole.getLatency(), 20);
        std::vector<float> in(64, 0.0f);
        in[3] = 1.0f;
        std::vector<float> out(64 * static_cast<std::size_t>(ratio), -1.0f);
        whole.process(out.data(), in.data(), 64);
        for (int i = 0; i < 64 * ratio; ++i)
        {
            float expected = 0.0f;
            if (ratio == 1)
                expected = i == 3 ? 1.0f : 0.0f;
            else
            {
                const int k = i - 3 * ratio;
                const auto& taps = ratio == 4 ? Upsampler::ratio4Taps() : Upsampler::ratio2Taps();
                expected = k >= 0 && k < 41 ? taps[static_cast<std::size_t>(k)] : 0.0f;
            }
            ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << i;
        }
        // The same stream in blocks of 5 and 59 samples.
        const auto x = sine(64, 1234.0, 48000.0, 0.9);
        Upsampler a(ratio, 64), b(ratio, 64);
        std::vector<float> ya(64 * static_cast<std::size_t>(ratio)), yb(ya.size());
        a.process(ya.data(), x.data(), 64);
        b.process(yb.data(), x.data(), 5);
        b.process(yb.data() + 5 * ratio, x.data() + 5, 59);
        for (std::size_t i = 0; i < ya.size(); ++i)
            ASSERT_NEAR(ya[i], yb[i], 1e-6f) << i;
    }
}

TEST(Upsampler, OtherRatiosAreRefused)
{
    for (const int ratio : {0, 3, 5, 8, -1})
    {
        try
        {
            Upsampler u(ratio, 64);
            ADD_FAILURE() << ratio;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Unsupported upsample ratio");
        }
    }
}

TEST(PeakFollower, RatioAndWindowPerRate)
{
    struct Case
    {
        int rate, buffer, ratio, windowBlocks;
    };
    const Case cases[] = {{44100, 512, 4, 17},  {48000, 512, 4, 18},  {96000, 512, 2, 37},
                          {192000, 512, 1, 75}, {88200, 1024, 2, 17}, {176400, 64, 1, 551},
                          {48000, 4096, 4, 2},  {48000, 8192, 4, 1},  {48000, 9600, 4, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        PeakFollower p(c.rate, c.buffer);
        EXPECT_EQ(p.getRatio(), c.ratio);
        EXPECT_EQ(p.getWindowBlocks(), c.windowBlocks);
    }
    for (const int rate : {32000, 22050, 64000, 200000})
        EXPECT_THROW(PeakFollower(rate, 512), std::runtime_error) << rate;
    EXPECT_THROW(PeakFollower(0, 512), SampleRateException);
    EXPECT_THROW(PeakFollower(48000, 0), BufferSizeException);
}

TEST(PeakFollower, InterSamplePeaksAndTheWindow)
{
    // A sine at a quarter of the rate sampled 45 degrees off its crests: samples at 0.707, true peak 1.
    const auto x = sine(512, 12000.0, 48000.0, 1.0, kPi / 4);
    PeakFollower p(48000, 512);
    p.process(x.data(), 512);
    EXPECT_NEAR(20.0 * std::log10(p.getPeak()), 0.0, 0.1);
    EXPECT_EQ(p.getMaxPeak(), p.getPeak());
    // Silence keeps the peak for the window (18 blocks); the filter's tail reaches one block further, then
    // the peak falls to 0. The maximum stays.
    const std::vector<float> silence(512, 0.0f);
    for (int i = 1; i < 18; ++i)
        p.process(silence.data(), 512);
    EXPECT_GT(p.getPeak(), 0.9f);
    p.process(silence.data(), 512);
    EXPECT_GT(p.getPeak(), 0.0f);
    p.process(silence.data(), 512);
    EXPECT_EQ(p.getPeak(), 0.0f);
    EXPECT_GT(p.getMaxPeak(), 0.9f);
    p.resetMaxPeak();
    EXPECT_EQ(p.getMaxPeak(), 0.0f);
}

TEST(PeakFollower, EmptyBlockPushesZero)
{
    PeakFollower p(48000, 8192); // a window of one block
    const auto x = sine(256, 440.0, 48000.0, 0.5);
    p.process(x.data(), 256);
    EXPECT_GT(p.getPeak(), 0.4f);
    p.process(x.data(), 0);
    EXPECT_EQ(p.getPeak(), 0.0f);
    EXPECT_GT(p.getMaxPeak(), 0.4f);
}

#ifdef OMBRA_HAVE_EBUR128

// A stereo programme and its name.
struct Programme
{
    std::string name;
    std::vector<float> left, right;
};

std::vector<Programme> programmes()
{
    const int rate = 48000, n = rate * 8;
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // Noise with less energy towards the top of the band, as programme has (one-pole low-pass).
    auto noise = [&](float level)
    {
        std::vector<float> x(static_cast<std::size_t>(n));
        float y = 0.0f;
        for (auto& v : x)
        {
            y = 0.6f * y + 0.4f * gauss(rng);
            v = level * 2.0f * y;
        }
        return x;
    };
    std::vector<Programme> list;
    // Steady: two tones of different levels.
    list.push_back({"steady tones", sine(n, 997.0, rate, 0.5), sine(n, 300.0, rate, 0.2)});
    // Noise bursts: 0.7 s on, 0.5 s off, both channels.
    {
        auto l = noise(0.1f), r = noise(0.1f);
        for (int i = 0; i < n; ++i)
            if (i % 57600 >= 33600)
                l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = 0.0f;
        list.push_back({"noise bursts", l, r});
    }
    // Gated tones: 500 ms bursts stepping through levels, with short gaps.
    {
        std::vector<float> l(static_cast<std::size_t>(n), 0.0f), r(l.size(), 0.0f);
        const double levels[] = {0.8, 0.3, 0.05, 0.5};
        for (int i = 0; i < n; ++i)
        {
            const int burst = i / 28800; // 600 ms slots
            if (i % 28800 < 24000)
            {
                const double a = levels[burst % 4];
                l[static_cast<std::size_t>(i)] =
                    static_cast<float>(a * std::sin(2.0 * kPi * 1500.0 * i / rate));
                r[static_cast<std::size_t>(i)] =
                    static_cast<float>(0.5 * a * std::sin(2.0 * kPi * 440.0 * i / rate));
            }
        }
        list.push_back({"gated tones", l, r});
    }
    // Stereo with different channel levels: independent noise 6 dB apart, with a slow swell.
    {
        auto l = noise(0.2f), r = noise(0.1f);
        for (int i = 0; i < n; ++i)
        {
            const float swell = static_cast<float>(0.6 + 0.4 * std::sin(2.0 * kPi * 0.1 * i / rate));
            l[static_cast<std::size_t>(i)] *= swell;
            r[static_cast<std::size_t>(i)] *= swell;
        }
        list.push_back({"unequal channels", l, r});
    }
    return list;
}

TEST(LoudnessMeterEbur128, AgreesWithLibebur128At48k)
{
    constexpr int kHop = 4800;
    for (const auto& prog : programmes())
    {
        SCOPED_TRACE(prog.name);
        ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        LoudnessMeter meter(48000, kHop, 1.0f);
        std::vector<float> interleaved(2 * kHop);
        float maxPeak = 0.0f;
        int compared = 0;
        for (std::size_t pos = 0; pos + kHop <= prog.left.size(); pos += kHop)
        {
            for (int i = 0; i < kHop; ++i)
            {
                interleaved[static_cast<std::size_t>(2 * i)] = prog.left[pos + static_cast<std::size_t>(i)];
                interleaved[static_cast<std::size_t>(2 * i + 1)] =
                    prog.right[pos + static_cast<std::size_t>(i)];
            }
            ebur128_add_frames_float(st, interleaved.data(), kHop);
            float* ch[2] = {const_cast<float*>(prog.left.data() + pos),
                            const_cast<float*>(prog.right.data() + pos)};
            AudioBuffer<float> view(ch, 2, kHop);
            meter.process(view, kHop);
            maxPeak = std::max(maxPeak, meter.getPeak());

            double m = 0.0, s = 0.0;
            ebur128_loudness_momentary(st, &m);
            ebur128_loudness_shortterm(st, &s);
            if (m > -70.0)
            {
                ASSERT_NEAR(meter.getMomentaryLoudness(), m, 0.1) << "at sample " << pos + kHop;
                ++compared;
            }
            if (s > -70.0 && pos + kHop >= 3 * 48000)
            {
                ASSERT_NEAR(meter.getShortTermLoudness(), s, 0.1) << "at sample " << pos + kHop;
            }
        }
        EXPECT_GT(compared, 50);
        double integrated = 0.0, peakL = 0.0, peakR = 0.0;
        ebur128_loudness_global(st, &integrated);
        ebur128_true_peak(st, 0, &peakL);
        ebur128_true_peak(st, 1, &peakR);
        ebur128_destroy(&st);
        // One histogram bin is 0.07 LU.
        EXPECT_NEAR(meter.getIntegratedLoudness(), integrated, 0.07);
        EXPECT_NEAR(20.0 * std::log10(maxPeak), 20.0 * std::log10(std::max(peakL, peakR)), 0.2);
    }
}

TEST(LoudnessMeterEbur128, UntabledRateWeightsLikeLibebur128)
{
    // 88200 Hz has no fixed coefficients: the stages are designed from the analog filters, as libebur128
    // does at every rate. Tones across the band, from the high-pass corner to the shelf, read alike.
    const int rate = 88200;
    for (const double f : {30.0, 100.0, 997.0, 5000.0, 15000.0})
    {
        SCOPED_TRACE(f);
        const auto x = sine(rate, f, rate, 0.5);
        const std::vector<float> silence(x.size(), 0.0f);
        LoudnessMeter meter(rate, 1024, 1.0f);
        feed(meter, x, silence, 1024);
        ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_M);
        ASSERT_NE(st, nullptr);
        std::vector<float> interleaved(2 * x.size(), 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i)
            interleaved[2 * i] = x[i];
        ebur128_add_frames_float(st, interleaved.data(), x.size());
        double m = 0.0;
        ebur128_loudness_momentary(st, &m);
        ebur128_destroy(&st);
        EXPECT_NEAR(meter.getMomentaryLoudness(), m, 0.02);
    }
}

TEST(LoudnessMeterEbur128, IntegratedAgreesToAHundredthOfALu)
{
    // The programmes above, and one stepping between levels below and above 0 LUFS.
    auto list = programmes();
    {
        const auto x = toneSegments({{-3.0, 2.0}, {4.0, 1.5}, {-12.0, 2.5}, {7.0, 2.0}}, 48000, 1.0);
        list.push_back({"steps across 0 LUFS", x, x});
    }
    for (const auto& prog : list)
    {
        SCOPED_TRACE(prog.name);
        LoudnessMeter meter(48000, 512, 1.0f);
        feed(meter, prog.left, prog.right, 512);
        EXPECT_NEAR(meter.getIntegratedLoudness(), referenceIntegrated(prog.left, prog.right, 48000), 0.01);
    }
}

#endif

} // namespace
