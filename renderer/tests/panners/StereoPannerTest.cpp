/*
 * Checks the stereo gains a panner applies by rendering known signals through it and reading the
 * output. Most tests go through settledGains, which sets a direction and lets the ramp finish
 * before it measures, so a signal of ones yields the gains themselves. The ramp test then looks at
 * the block that helper throws away, sample by sample. Expected gains come from a sine law over
 * azimuth, with the rear half mirrored onto the front.
 */
#include "panners/StereoPanner.h"
#include "support/PannerReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using QLN::StereoPanner;
namespace ref = PannerReference;

// Gains of the block after the one that ramped to the direction.
std::pair<float, float> settledGains(StereoPanner& panner, float azimuth, float elevation)
{
    panner.setDirection(azimuth, elevation);
    const std::vector<float> ones(128, 1.0f);
    // This output is discarded because its first block still ramps from the old gains; measuring
    // it would break the front-equals-back checks below.
    ref::render(panner, ones, 64);
    const auto out = ref::render(panner, ones, 64);
    EXPECT_EQ(out[0].front(), out[0].back());
    EXPECT_EQ(out[1].front(), out[1].back());
    return {out[0].back(), out[1].back()};
}

TEST(StereoPanner, GainsAtTheCardinalDirections)
{
    struct Case
    {
        float azimuth, left, right;
    };
    const Case cases[] = {{0.0f, 0.7071068f, 0.7071068f},
                          {90.0f, 0.0f, 1.0f},
                          {-90.0f, 1.0f, 0.0f},
                          {180.0f, 0.7071068f, 0.7071068f},
                          {-180.0f, 0.7071068f, 0.7071068f},
                          {45.0f, 0.3826834f, 0.9238795f},
                          {-45.0f, 0.9238795f, 0.3826834f},
                          {135.0f, 0.3826834f, 0.9238795f},
                          {-135.0f, 0.9238795f, 0.3826834f}};
    for (const Case& c : cases)
    {
        // A fresh panner per case keeps one direction's gains from carrying over into the next.
        StereoPanner panner(48000.0f, 256, false);
        const auto [left, right] = settledGains(panner, c.azimuth, 0.0f);
        EXPECT_NEAR(left, c.left, 1e-6) << c.azimuth;
        EXPECT_NEAR(right, c.right, 1e-6) << c.azimuth;
    }
}

TEST(StereoPanner, GainsFollowTheSineLawEverywhereAndIgnoreElevation)
{
    StereoPanner panner(44100.0f, 128, false);
    for (float azimuth = -180.0f; azimuth <= 180.0f; azimuth += 7.5f)
    {
        // The pan position folds the rear half onto the front one.
        const double folded =
            azimuth < -90.0f ? -180.0 - azimuth : (azimuth > 90.0f ? 180.0 - azimuth : azimuth);
        // Maps -90..90 degrees to 0..1. For azimuth 135, folded is 45 and p is 0.75, giving left
        // sin(22.5°) = 0.3827 and right sin(67.5°) = 0.9239, the same as for 45.
        const double p = (folded + 90.0) / 180.0;
        const auto [left, right] = settledGains(panner, azimuth, azimuth / 3.0f);
        EXPECT_NEAR(left, std::sin((1.0 - p) * ref::kPi / 2), 1e-6) << azimuth;
        EXPECT_NEAR(right, std::sin(p * ref::kPi / 2), 1e-6) << azimuth;
        // The two gains are the sine and cosine of one angle, so their squares sum to 1 and the
        // total power stays constant as the source moves.
        EXPECT_NEAR(static_cast<double>(left) * left + static_cast<double>(right) * right, 1.0, 1e-6);
    }
}

TEST(StereoPanner, AzimuthsOutsideTheCircleAreWrapped)
{
    struct Case
    {
        float azimuth, equivalent;
    };
    const Case cases[] = {
        {270.0f, -90.0f}, {-450.0f, -90.0f}, {405.0f, 45.0f}, {-200.0f, 160.0f}, {720.0f, 0.0f}};
    for (const Case& c : cases)
    {
        StereoPanner a(48000.0f, 64, false), b(48000.0f, 64, false);
        const auto wrapped = settledGains(a, c.azimuth, 0.0f);
        const auto expected = settledGains(b, c.equivalent, 0.0f);
        EXPECT_NEAR(wrapped.first, expected.first, 1e-5) << c.azimuth;
        EXPECT_NEAR(wrapped.second, expected.second, 1e-5) << c.azimuth;
    }
    StereoPanner huge(48000.0f, 64, false);
    // Neighbouring floats near 1e30 lie much further apart than 360, so no particular angle can be
    // expected. Only the range is checked, and a NaN gain would fail it too.
    const auto [left, right] = settledGains(huge, 1e30f, 0.0f);
    EXPECT_TRUE(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f);
}

TEST(StereoPanner, NewDirectionRampsLinearlyAcrossTheNextBlock)
{
    StereoPanner panner(48000.0f, 100, false);
    // Settles at the centre first, so that the ramp measured below has a known starting gain of
    // sin(45°).
    settledGains(panner, 0.0f, 0.0f);
    panner.setDirection(90.0f, 0.0f);
    const auto noise = ref::whiteNoise(100, 3);
    const auto out = ref::render(panner, noise, 100);
    const double oldGain = std::sin(ref::kPi / 4);
    for (int i = 0; i < 100; ++i)
    {
        // Dividing by 99 rather than 100 puts the old gain on sample 0 and the new one on sample
        // 99. At sample 33, t is 1/3 and the left gain is 0.7071 * 2/3 = 0.4714.
        const double t = i / 99.0;
        EXPECT_NEAR(out[0][i], noise[i] * (oldGain + (0.0 - oldGain) * t), 1e-6) << i;
        EXPECT_NEAR(out[1][i], noise[i] * (oldGain + (1.0 - oldGain) * t), 1e-6) << i;
    }
    EXPECT_EQ(out[0][0], noise[0] * static_cast<float>(oldGain)); // starts exactly at the old gains
    EXPECT_EQ(out[0][99], 0.0f);                                  // and ends exactly at the new ones
    EXPECT_EQ(out[1][99], noise[99]);
}

TEST(StereoPanner, NewPannerStartsAtTheCentreWithoutARamp)
{
    StereoPanner panner(48000.0f, 64, true);
    EXPECT_EQ(panner.getBlockSize(), 32);
    // Renders exactly one block, the very first, so a fade-in from other gains would show up in
    // its samples.
    const auto out = ref::render(panner, std::vector<float>(32, 1.0f), 32);
    for (const auto& channel : out)
        for (float v : channel)
            EXPECT_FLOAT_EQ(v, 0.7071068f);
}

TEST(StereoPanner, NonFiniteAzimuthKeepsThePreviousDirection)
{
    StereoPanner panner(48000.0f, 64, false);
    settledGains(panner, 30.0f, 0.0f);
    const auto [left, right] = settledGains(panner, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    // 30 degrees gives p = 2/3, hence sin(30°) = 0.5 on the left and sin(60°) = 0.866 on the
    // right.
    EXPECT_NEAR(left, 0.5f, 1e-6);
    EXPECT_NEAR(right, 0.8660254f, 1e-6);
    const auto infinite = settledGains(panner, -std::numeric_limits<float>::infinity(), 0.0f);
    EXPECT_NEAR(infinite.first, 0.5f, 1e-6);
}

} // namespace
