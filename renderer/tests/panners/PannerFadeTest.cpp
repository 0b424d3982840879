#include "panners/PannerFade.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

/** Fills every sample of a 3-channel, 8-sample buffer with 1 and applies the fade's gain to the first
    numChannels channels and numSamples samples; returns the buffer. */
struct Applied
{
    explicit Applied(const QLN::PannerFade& fade, int numChannels = 3, int numSamples = 8) : buffer(8, 3)
    {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 8; ++i)
                buffer.channels[c][i] = 1.0f;
        fade.applyGain(buffer, numChannels, numSamples);
    }

    QLN::AudioBuffer<float> buffer;
};

TEST(PannerFade, StaircaseUpAndDown)
{
    QLN::PannerFade fade;
    EXPECT_FALSE(fade.isActive());
    fade.setLength(4);
    fade.start(true);
    EXPECT_TRUE(fade.isFadingIn());

    const float up[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (const float expected : up)
    {
        fade.advance(true, 1);
        EXPECT_TRUE(fade.isActive());
        const Applied a(fade);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(a.buffer.channels[c][i], expected); // one gain for the whole block
    }

    fade.start(false);
    EXPECT_FALSE(fade.isFadingIn());
    fade.advance(false, 3);
    EXPECT_EQ(Applied(fade).buffer.channels[0][0], 0.25f);
    fade.advance(false, 3); // clamped at 0
    EXPECT_EQ(Applied(fade).buffer.channels[2][7], 0.0f);
    EXPECT_FALSE(fade.isActive());
}

TEST(PannerFade, AppliesToTheGivenChannelsAndSamplesOnly)
{
    QLN::PannerFade fade;
    fade.setLength(2);
    fade.start(true);
    fade.advance(true, 1);
    const Applied a(fade, 2, 5);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(a.buffer.channels[c][i], c < 2 && i < 5 ? 0.5f : 1.0f) << c << " " << i;

    const Applied beyond(fade, 9, 100); // more than the buffer has: limited to it
    EXPECT_EQ(beyond.buffer.channels[2][7], 0.5f);
}

TEST(PannerFade, ZeroLengthGivesNoNaN)
{
    QLN::PannerFade fade;
    fade.setLength(0);
    fade.start(true);
    fade.advance(true, 10);
    const float g = Applied(fade).buffer.channels[0][0];
    EXPECT_EQ(g, 1.0f);
}

} // namespace
