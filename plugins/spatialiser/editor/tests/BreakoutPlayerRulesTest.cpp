// The breakout player's rules that need no display: the camera and listener orientations, the overlay's
// darkening and the picture of each stereo layout on the sphere.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "editor/BreakoutPlayer.h"

namespace
{
using QLN::BreakoutPlayer;

// Exact comparison is right here, as changing a sign loses no precision; a zero that becomes -0
// still compares equal to 0.
TEST(BreakoutPlayerRules, CameraAndListenerNegateZAndW)
{
    struct Case
    {
        QLN::QLQuat listener, camera;
    };
    // (0, h, 0, h) is a turn of 90 degrees about y: both parts are the sine and cosine of 45
    // degrees. The third case is not of unit length, since the rule works on each component alone.
    const float h = std::sqrt(0.5f);
    for (const auto c : {Case{{0, 0, 0, 1}, {0, 0, 0, -1}}, Case{{0, h, 0, h}, {0, h, 0, -h}},
                         Case{{0.1f, 0.2f, 0.3f, 0.9f}, {0.1f, 0.2f, -0.3f, -0.9f}}})
    {
        const auto camera = BreakoutPlayer::listenerToCamera(c.listener);
        EXPECT_EQ(camera.x, c.camera.x);
        EXPECT_EQ(camera.y, c.camera.y);
        EXPECT_EQ(camera.z, c.camera.z);
        EXPECT_EQ(camera.w, c.camera.w);
        // Both ways: the round trip is the identity.
        const auto back = BreakoutPlayer::cameraToListener(camera);
        EXPECT_EQ(back.z, c.listener.z);
        EXPECT_EQ(back.w, c.listener.w);
    }
}

TEST(BreakoutPlayerRules, OverlayDarkensByAtMostSevenTenths)
{
    struct Case
    {
        float opacity, alpha;
    };
    // The alpha is opacity / 100 * 0.7, so 40 gives 0.28. 150 is held at the 100 percent value and
    // -5 at 0, but infinity gives 0 like NaN instead of the maximum.
    for (const auto c :
         {Case{0, 0}, Case{40, 0.28f}, Case{100, 0.7f}, Case{50, 0.35f}, Case{150, 0.7f}, Case{-5, 0},
          Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{std::numeric_limits<float>::infinity(), 0}})
        EXPECT_FLOAT_EQ(BreakoutPlayer::overlayAlpha(c.opacity), c.alpha) << c.opacity;
}

TEST(BreakoutPlayerRules, StereoLayoutsShowOnePictureOnTheSphere)
{
    struct Case
    {
        int layout;
        QLN::TexCoord in, out;
    };
    // Layout 2 halves u, so 1.0 becomes 0.5. Layout 1 maps v to 0.5 + v / 2: 0 gives 0.5, 1 stays
    // 1 and -1 gives 0. Layout 7 stands for an unknown one, which changes nothing.
    for (const auto c : {Case{0, {0.25f, 0.75f}, {0.25f, 0.75f}}, Case{2, {1.0f, 0.5f}, {0.5f, 0.5f}},
                         Case{2, {0.0f, 1.0f}, {0.0f, 1.0f}}, Case{1, {0.5f, 0.0f}, {0.5f, 0.5f}},
                         Case{1, {0.5f, 1.0f}, {0.5f, 1.0f}}, Case{1, {0.5f, -1.0f}, {0.5f, 0.0f}},
                         Case{7, {0.3f, 0.4f}, {0.3f, 0.4f}}})
    {
        std::vector<QLN::TexCoord> coordinates{c.in};
        BreakoutPlayer::applyStereoLayout(coordinates, c.layout);
        EXPECT_FLOAT_EQ(coordinates[0].u, c.out.u) << c.layout;
        EXPECT_FLOAT_EQ(coordinates[0].v, c.out.v) << c.layout;
    }
}
} // namespace
