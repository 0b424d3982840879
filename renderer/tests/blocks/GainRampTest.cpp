/*
 * Feeds seeded noise through the gain stage and checks the output against the input times the
 * expected gain. setGain only sets the next target; the following process call fades to it from
 * the previous gain, and later calls hold it. Tests therefore run one block to finish a fade
 * before they check a steady gain or start another fade. processWithGains takes both ends as
 * arguments and is checked to leave that stored state alone.
 */
#include "blocks/GainRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = dist(rng);
    return x;
}

TEST(GainRamp, UnchangedGainIsAPlainMultiplication)
{
    QLN::GainRamp ramp(64);
    const std::vector<float> in = noise(64, 1);
    std::vector<float> out(64);

    ramp.process(in.data(), out.data(), 64); // default gain 1 throughout
    EXPECT_EQ(out, in);

    ramp.setGain(0.37f);
    ramp.process(in.data(), out.data(), 64); // ramps from 1 to 0.37
    ramp.process(in.data(), out.data(), 64); // steady at 0.37
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], in[i] * 0.37f) << i;
}

struct RampCase
{
    int n;
    float oldGain;
    float newGain;
};

class GainRampBlock : public ::testing::TestWithParam<RampCase>
{
};

// A block after a gain change starts exactly at the old gain, ends exactly at the new one and follows the
// straight line between them (double-precision reference). Blocks longer than the scratch take the same
// path sample by sample.
TEST_P(GainRampBlock, FadesLinearlyWithExactEndpoints)
{
    const RampCase c = GetParam();
    constexpr int kMaxBlock = 512;
    QLN::GainRamp ramp(kMaxBlock);
    const std::vector<float> in = noise(c.n, 7u + static_cast<unsigned>(c.n));
    std::vector<float> out(static_cast<std::size_t>(c.n));

    ramp.setGain(c.oldGain);
    std::vector<float> settle(static_cast<std::size_t>(c.n));
    // A new ramp starts at gain 1, so this block brings the stored gain to oldGain; without it the
    // next block would fade from 1.
    ramp.process(in.data(), settle.data(), c.n);
    ramp.setGain(c.newGain);
    ramp.process(in.data(), out.data(), c.n);

    EXPECT_EQ(out[0], in[0] * c.oldGain);
    EXPECT_EQ(out[c.n - 1], in[c.n - 1] * c.newGain);
    for (int i = 0; i < c.n; ++i)
    {
        // Dividing by n - 1 puts t at 0 on the first sample and 1 on the last, which needs n of at
        // least 2. For n 3 from 0.3 to 0.7 the gains are 0.3, 0.5 and 0.7.
        const double t = static_cast<double>(i) / (c.n - 1);
        const double gain = c.oldGain + (static_cast<double>(c.newGain) - c.oldGain) * t;
        EXPECT_NEAR(out[i], in[i] * gain, 1e-6) << "sample " << i;
    }

    // The endpoints are exact for any input, not just for this one.
    for (int k = 0; k < 200; ++k)
    {
        // In float, old + (new - old) can miss new by a rounding step, and whether the product
        // shows it depends on the sample, hence 200 different inputs.
        const std::vector<float> x = noise(c.n, 1000u + static_cast<unsigned>(k));
        std::vector<float> y(static_cast<std::size_t>(c.n));
        ramp.processWithGains(c.oldGain, c.newGain, x.data(), y.data(), c.n);
        ASSERT_EQ(y[c.n - 1], x[c.n - 1] * c.newGain) << "input " << k;
        ASSERT_EQ(y[0], x[0] * c.oldGain) << "input " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, GainRampBlock,
                         ::testing::Values(RampCase{2, 1.0f, 0.0f}, RampCase{3, 0.3f, 0.7f},
                                           RampCase{7, 0.7f, 0.3f}, RampCase{64, 1.0f, 0.25f},
                                           RampCase{100, 0.1f, 3.0f}, RampCase{512, 0.9f, 0.45f},
                                           RampCase{2000, 0.3f, 0.7f}));

TEST(GainRamp, SingleSampleGetsTheMean)
{
    QLN::GainRamp ramp(8);
    const float in = 0.8f;
    float out = 0.0f;
    ramp.setGain(0.5f);
    // One sample cannot be both the first and the last of a ramp, so it gets the mean of the gains
    // 1 and 0.5: 0.8 * 0.75 = 0.6.
    ramp.process(&in, &out, 1);
    EXPECT_FLOAT_EQ(out, 0.6f);

    float a = 3.0f;
    const float b = -1.0f;
    // The result replaces the first buffer: (3 + -1) / 2 = 1.
    QLN::GainRamp::ramp(&a, &b, 1);
    EXPECT_EQ(a, 1.0f);
}

TEST(GainRamp, InPlaceGivesTheSameAsSeparateBuffers)
{
    QLN::GainRamp a(128);
    QLN::GainRamp b(128);
    std::vector<float> x = noise(100, 3);
    std::vector<float> y(100);
    a.setGain(0.2f);
    b.setGain(0.2f);
    a.process(x.data(), y.data(), 100);
    b.process(x.data(), x.data(), 100);
    EXPECT_EQ(x, y);
}

TEST(GainRamp, ProcessWithGainsLeavesTheStoredGainsAlone)
{
    QLN::GainRamp ramp(32);
    const std::vector<float> in = noise(32, 5);
    std::vector<float> out(32);
    ramp.processWithGains(2.0f, 3.0f, in.data(), out.data(), 32);
    EXPECT_EQ(out[0], in[0] * 2.0f);
    EXPECT_EQ(out[31], in[31] * 3.0f);

    ramp.process(in.data(), out.data(), 32); // still at the default gain 1
    EXPECT_EQ(out, in);
}

} // namespace
