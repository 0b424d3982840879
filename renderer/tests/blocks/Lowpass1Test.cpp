/*
 * Compares the low-pass filter with a double-precision model of the same recurrence, then checks
 * bypass, the start from zero, the gain of a sine and recovery from NaN. Both filters keep a
 * coefficient and a state from block to block, and a block that is not bypassed glides the
 * coefficient to a target set by the cutoff and that block's amount. The two must therefore see
 * the same blocks in the same order, bypassed ones included. Callers pass the reciprocal of the
 * block length along with the length.
 */
#include "blocks/Lowpass1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

const double kPi = 3.14159265358979323846;

/** The filter written out in double precision: the coefficient's glide computed from its end points, no
    anti-denormal offsets. */
class ReferenceLowpass
{
  public:
    ReferenceLowpass(double rate, double cutoff)
    {
        // fn 0.495 makes base sqrt(0.99), the value that amount 1 would lead to, so a cutoff at
        // the upper limit leaves amount without effect.
        const double fn = std::clamp(cutoff / rate, 5e-5, 0.495);
        base = std::sqrt(2.0 * fn);
    }

    void process(std::vector<double>& x, double amount)
    {
        // The negated test also catches NaN, as any ordered comparison with it is false. Returning
        // here keeps c and s for the next block.
        if (!(amount < 1.0))
            return;
        // w = base * exp(e), e = amount * (ln(0.99) / 2 - ln(base)), with exp(e) taken as P(e)^32 (the
        // filter's own approximation, which is 1.2e-4 low at e = 0).
        const double e = std::max(amount, 0.0) * (0.5 * std::log(0.99) - std::log(base));
        const double p = ((5.949053e-6 * e + 0.00048274797) * e + 0.031261317) * e + 0.99999636;
        // Amount moves ln(w) in a straight line from ln(base) towards ln(0.99) / 2, so w nears
        // 0.995 for amounts close to 1 at any cutoff.
        const double w = base * std::pow(p, 32.0);
        const double target = 1.2533141 * w - 0.35355338 * w * w + 0.10023925 * std::pow(w, 10.0);
        const double start = c;
        const int n = static_cast<int>(x.size());
        for (int i = 0; i < n; ++i)
        {
            // The last sample lands on target, and the next block starts from there. With n 4 the
            // samples are 1/4, 1/2, 3/4 and all of the way.
            c = start + (target - start) * (i + 1) / n;
            // v is half of the state's change. From s 0 with x 1 and c * c 0.25, v and y are 0.25
            // and s becomes 0.5. Once s equals a steady input, v is 0 and y is the input.
            const double v = (x[static_cast<std::size_t>(i)] - s) * c * c;
            const double y = v + s;
            s = y + v;
            x[static_cast<std::size_t>(i)] = y;
        }
    }

  private:
    double base = 0.0;
    double c = 0.0;
    double s = 0.0;
};

struct LowpassCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    float cutoff;
    int blockSize;
    std::vector<float> amounts; // one per block, cycled
};

class Lowpass1Reference : public ::testing::TestWithParam<LowpassCase>
{
};

TEST_P(Lowpass1Reference, FollowsTheDoublePrecisionFilter)
{
    const LowpassCase& c = GetParam();
    constexpr float kRate = 48000.0f;
    QLN::Lowpass1 filter(kRate, c.cutoff);
    ReferenceLowpass reference(kRate, c.cutoff);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int n = c.blockSize;
    std::vector<float> x(static_cast<std::size_t>(n));
    std::vector<double> expected(static_cast<std::size_t>(n));
    for (int block = 0; block < 40; ++block)
    {
        // The chained assignment hands the same rounded float to both filters, so input rounding
        // adds no difference.
        for (int i = 0; i < n; ++i)
            expected[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] = dist(rng);
        const float amount = c.amounts[static_cast<std::size_t>(block) % c.amounts.size()];
        filter.process(x.data(), n, 1.0f / static_cast<float>(n), amount);
        reference.process(expected, amount);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-4)
                << "block " << block << " sample " << i << " amount " << amount;
    }
}

const LowpassCase kLowpassCases[] = {
    {"Cutoff1k", 1000.0f, 256, {0.0f}},
    {"Cutoff5kOddBlocks", 5000.0f, 100, {0.0f}},
    {"Opening", 1000.0f, 128, {0.0f, 0.25f, 0.5f, 0.75f, 0.9f, 0.99f}},
    {"NegativeAmountIsZero", 2000.0f, 64, {-0.5f, 0.3f}},
    // Amount 1 or more (or NaN) skips the block: the glide resumes from where it stopped.
    {"BypassBlocks", 3000.0f, 64, {0.2f, 1.0f, 0.6f, 2.0f, std::numeric_limits<float>::quiet_NaN()}},
    // 0 Hz and negative cutoffs are raised to the normalised 5e-5, cutoffs near Nyquist lowered to 0.495.
    {"ZeroHertz", 0.0f, 256, {0.0f, 0.5f}},
    {"NegativeCutoff", -100.0f, 256, {0.0f}},
    {"AboveNyquist", 30000.0f, 256, {0.0f, 0.5f}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Lowpass1Reference, ::testing::ValuesIn(kLowpassCases),
                         [](const ::testing::TestParamInfo<LowpassCase>& info) { return info.param.name; });

TEST(Lowpass1, AmountOfOneOrMoreLeavesTheBufferUntouched)
{
    QLN::Lowpass1 filter(48000.0f, 1000.0f);
    for (const float amount : {1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN()})
    {
        std::vector<float> x = {0.5f, -1.0f, 0.25f, 1e-30f, 3.0f};
        const std::vector<float> original = x;
        filter.process(x.data(), 5, 0.2f, amount);
        EXPECT_EQ(x, original) << amount;
    }
}

TEST(Lowpass1, FirstBlockGlidesUpFromZero)
{
    QLN::Lowpass1 filter(48000.0f, 1000.0f);
    std::vector<float> x(256, 1.0f);
    filter.process(x.data(), 256, 1.0f / 256.0f, 0.0f);
    // The full target is about 0.241 here and enters squared, so the first output is near (0.241 /
    // 256)^2, about 9e-7.
    EXPECT_LT(x[0], 1e-5f); // the coefficient has 1/256 of its target
    EXPECT_GT(x[255], 100.0f * x[0]);

    // Steady DC passes at unit gain.
    for (int block = 0; block < 50; ++block)
    {
        std::fill(x.begin(), x.end(), 1.0f);
        filter.process(x.data(), 256, 1.0f / 256.0f, 0.0f);
    }
    EXPECT_NEAR(x[255], 1.0f, 1e-4f);
}

double sineGain(float cutoff, float amount, double frequency)
{
    constexpr double kRate = 48000.0;
    QLN::Lowpass1 filter(static_cast<float>(kRate), cutoff);
    constexpr int kBlock = 240; // whole periods of 1 kHz
    std::vector<float> x(kBlock);
    double sinSum = 0.0;
    double cosSum = 0.0;
    for (int block = 0; block < 60; ++block)
    {
        for (int i = 0; i < kBlock; ++i)
            x[static_cast<std::size_t>(i)] =
                static_cast<float>(std::sin(2.0 * kPi * frequency * (block * kBlock + i) / kRate));
        filter.process(x.data(), kBlock, 1.0f / kBlock, amount);
        // The first 40 blocks let the coefficient and the state settle and are not measured.
        if (block >= 40)
            for (int i = 0; i < kBlock; ++i)
            {
                const double phase = 2.0 * kPi * frequency * (block * kBlock + i) / kRate;
                sinSum += x[static_cast<std::size_t>(i)] * std::sin(phase);
                cosSum += x[static_cast<std::size_t>(i)] * std::cos(phase);
            }
    }
    const double count = 20.0 * kBlock;
    // Over whole periods, a sine of amplitude A gives two sums whose hypotenuse is A * count / 2
    // whatever its phase, so the filter's phase shift does not matter. The input has amplitude 1,
    // which makes the result the gain.
    return 2.0 * std::hypot(sinSum, cosSum) / count;
}

TEST(Lowpass1, CutoffAtAmountZeroAndOpeningTowardsOne)
{
    // About 3 dB down at the cutoff at amount 0; nearly open at amount 0.99.
    EXPECT_NEAR(20.0 * std::log10(sineGain(1000.0f, 0.0f, 1000.0)), -3.0, 0.5);
    EXPECT_GT(20.0 * std::log10(sineGain(1000.0f, 0.99f, 1000.0)), -0.1);
}

TEST(Lowpass1, NaNInputDoesNotStickInTheState)
{
    QLN::Lowpass1 filter(48000.0f, 1000.0f);
    std::vector<float> x(64, 0.5f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    filter.process(x.data(), 64, 1.0f / 64.0f, 0.0f);
    // Sample 10 itself is not checked. Finite output from 11 on shows that the NaN did not stay in
    // the state that feeds later samples.
    for (int i = 11; i < 64; ++i)
        EXPECT_TRUE(std::isfinite(x[static_cast<std::size_t>(i)])) << i;
    std::fill(x.begin(), x.end(), 0.5f);
    filter.process(x.data(), 64, 1.0f / 64.0f, 0.0f);
    for (const float v : x)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
