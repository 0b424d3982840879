#include "AuxReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using QLN::AuxReverb;

namespace
{
struct Channels
{
    std::vector<float> left, right;
};

/** Runs n frames with an impulse of 1 at frame 0 on the chosen channel, in blocks of `block`. */
Channels impulse(AuxReverb& reverb, int n, int block, bool onLeft)
{
    Channels r{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    (onLeft ? r.left : r.right)[0] = 1.0f;
    for (int start = 0; start < n; start += block)
        reverb.process(r.left.data() + start, r.right.data() + start, std::min(block, n - start));
    return r;
}

int firstNonZero(const std::vector<float>& x, int from)
{
    for (int i = from; i < static_cast<int>(x.size()); ++i)
        if (x[i] != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST(AuxReverb, AnImpulseGivesTheDryPartAndThenTheFirstCombEcho)
{
    AuxReverb reverb(44100.0f, 256);
    const Channels r = impulse(reverb, 1500, 256, true);
    // Dry part: sqrt(1 - mix) with mix 0.5.
    EXPECT_EQ(r.left[0], 0.70710677f);
    EXPECT_EQ(r.right[0], 0.0f);
    EXPECT_EQ(firstNonZero(r.left, 1), 1116);
    EXPECT_EQ(firstNonZero(r.right, 1), 1116);
    // At 1116 only the first comb has echoed: 0.015 through four allpasses, which flip its sign twice
    // each; it reaches the left at wet1 = wet x 0.85 and the right at wet2 = wet x 0.15.
    const float wet = std::sqrt(0.5f);
    EXPECT_NEAR(r.left[1116], 0.015f * wet * 0.85f, 1e-8f);
    EXPECT_NEAR(r.right[1116], 0.015f * wet * 0.15f, 1e-8f);
}

TEST(AuxReverb, FilterLengthsScaleWithTheRateAndTheRightChannelIsLonger)
{
    AuxReverb reverb(48000.0f, 512);
    EXPECT_EQ(reverb.getCombLength(0, 0), 1214);
    EXPECT_EQ(reverb.getCombLength(1, 0), 1239);
    const int left44[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    for (int i = 0; i < AuxReverb::numCombs; ++i)
    {
        EXPECT_EQ(reverb.getCombLength(0, i), static_cast<int>(left44[i] * 48000.0 / 44100.0));
        EXPECT_EQ(reverb.getCombLength(1, i), static_cast<int>((left44[i] + 23) * 48000.0 / 44100.0));
    }
    const int allpass44[] = {556, 441, 341, 225};
    for (int i = 0; i < AuxReverb::numAllpasses; ++i)
        EXPECT_EQ(reverb.getAllpassLength(1, i), static_cast<int>((allpass44[i] + 23) * 48000.0 / 44100.0));
    // The first echoes arrive after the first comb of each channel.
    EXPECT_EQ(firstNonZero(impulse(reverb, 1400, 512, true).left, 1), 1214);
    AuxReverb fresh(48000.0f, 512);
    EXPECT_EQ(firstNonZero(impulse(fresh, 1400, 512, false).right, 1), 1239);
}

TEST(AuxReverb, ParametersAreClampedAndStartAsSpecified)
{
    AuxReverb reverb(44100.0f, 64);
    EXPECT_EQ(reverb.getMix(), 0.5f);
    EXPECT_EQ(reverb.getRoomSize(), 0.0f); // although the combs feed back 0.8
    EXPECT_EQ(reverb.getDamping(), 0.0f);
    EXPECT_FLOAT_EQ(reverb.getWidth(), 0.7f);
    struct Case
    {
        float in, stored;
    } cases[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}, {0.25f, 0.25f}, {INFINITY, 1.0f}};
    for (const auto& c : cases)
    {
        reverb.setMix(c.in);
        reverb.setRoomSize(c.in);
        reverb.setDamping(c.in);
        reverb.setWidth(c.in);
        EXPECT_EQ(reverb.getMix(), c.stored);
        EXPECT_EQ(reverb.getRoomSize(), c.stored);
        EXPECT_EQ(reverb.getDamping(), c.stored);
        EXPECT_EQ(reverb.getWidth(), c.stored);
    }
    // Mix 1: wet 1, dry 0, so the impulse itself is gone from frame 0.
    reverb.setMix(2.0f);
    float l[64] = {1.0f}, r[64] = {};
    reverb.process(l, r, 64);
    EXPECT_EQ(l[0], 0.0f);
}

TEST(AuxReverb, SilenceStaysSilent)
{
    AuxReverb reverb(48000.0f, 128);
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    for (int b = 0; b < 40; ++b)
    {
        reverb.process(l.data(), r.data(), 128);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
    }
}
