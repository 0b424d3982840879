#include "blocks/Crossfade.h"

#include "blocks/Table.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr int kHalf = 16;

// A triangle window of 2 * 16 entries: the fade-in gain of fade sample s is (s + 1) / 16 (the first entry,
// 0, is skipped) and the fade-out gain (15 - s) / 16.
struct CrossfadeFixture : ::testing::Test
{
    CrossfadeFixture() { table.fillTriangle(); }

    std::vector<float> fadeIn(int n)
    {
        std::vector<float> x(static_cast<std::size_t>(n), 1.0f);
        fade.fadeIn(x.data(), n);
        return x;
    }

    std::vector<float> fadeOut(int n)
    {
        std::vector<float> x(static_cast<std::size_t>(n), 1.0f);
        fade.fadeOut(x.data(), n);
        return x;
    }

    QLN::Table table{2 * kHalf};
    QLN::Crossfade fade{&table, 512};
};

TEST_F(CrossfadeFixture, FadeInRunsUpTheRisingHalfAcrossBlocks)
{
    std::vector<float> gains;
    std::vector<bool> activity;
    for (int block = 0; block < 3; ++block)
    {
        const std::vector<float> x = fadeIn(6);
        gains.insert(gains.end(), x.begin(), x.end());
        activity.push_back(fade.isActive());
    }
    for (int s = 0; s < 18; ++s)
    {
        const double expected = s < kHalf - 1 ? (s + 1.0) / kHalf : 1.0; // after the fade: unchanged
        EXPECT_NEAR(gains[static_cast<std::size_t>(s)], expected, 1e-7) << s;
    }
    EXPECT_EQ(activity, (std::vector<bool>{true, true, false}));

    // Finished: the position went back to the start, so a new fade-in begins again.
    EXPECT_NEAR(fadeIn(1)[0], 1.0 / kHalf, 1e-7);
}

TEST_F(CrossfadeFixture, FadeOutZeroesTheRestOfTheBlockAtTheEndOfTheWindow)
{
    std::vector<float> gains;
    for (int block = 0; block < 3; ++block)
    {
        const std::vector<float> x = fadeOut(7);
        gains.insert(gains.end(), x.begin(), x.end());
        EXPECT_EQ(fade.isActive(), block < 2) << block;
    }
    for (int s = 0; s < 21; ++s)
    {
        const double expected = s < kHalf ? (kHalf - 1.0 - s) / kHalf : 0.0;
        EXPECT_NEAR(gains[static_cast<std::size_t>(s)], expected, 1e-7) << s;
    }
}

TEST_F(CrossfadeFixture, BlocksLongerThanTheWindow)
{
    const std::vector<float> in = fadeIn(40);
    EXPECT_NEAR(in[14], 15.0 / kHalf, 1e-7);
    EXPECT_EQ(in[15], 1.0f);
    EXPECT_EQ(in[39], 1.0f);
    EXPECT_FALSE(fade.isActive());

    const std::vector<float> out = fadeOut(40);
    EXPECT_NEAR(out[0], 15.0 / kHalf, 1e-7);
    EXPECT_EQ(out[15], 0.0f);
    EXPECT_EQ(out[39], 0.0f);
    EXPECT_FALSE(fade.isActive());
}

TEST_F(CrossfadeFixture, ReverseTurnsTheFadeRoundAtTheSameGain)
{
    const std::vector<float> in = fadeIn(6); // last gain 6/16
    EXPECT_NEAR(in[5], 6.0 / kHalf, 1e-7);
    fade.reverse();
    const std::vector<float> out = fadeOut(4); // continues down from there
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], (5.0 - i) / kHalf, 1e-7) << i;
    EXPECT_TRUE(fade.isActive());

    fade.reverse(); // back up from 2/16
    const std::vector<float> again = fadeIn(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(again[static_cast<std::size_t>(i)], (3.0 + i) / kHalf, 1e-7) << i;
}

// Reversing before anything faded puts the fade-out at its end: silence, and no read past the window.
TEST_F(CrossfadeFixture, ReverseOfAFreshFadeStaysInsideTheTable)
{
    fade.reverse();
    const std::vector<float> out = fadeOut(8);
    for (const float v : out)
        EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(fade.isActive());

    // The same reverse put the fade-in at the end of its half: nothing left to fade in.
    const std::vector<float> in = fadeIn(8);
    for (const float v : in)
        EXPECT_EQ(v, 1.0f);
    EXPECT_FALSE(fade.isActive());
}

} // namespace
