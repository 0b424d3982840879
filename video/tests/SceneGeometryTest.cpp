// The scene objects' vertex lists and the heat map's levels, computed without OpenGL.
#include "SceneGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QLN;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Compares the float members as doubles with an absolute tolerance on each axis. The default of
// 1e-6 suits coordinates near 1; the box grid test passes a larger one because its dashes reach
// about z = -202, where neighbouring floats are already about 1.5e-5 apart.
void expectVec(const Vec3& v, double x, double y, double z, double tolerance = 1e-6)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}
} // namespace

TEST(SceneGeometry, CompassAndAxisLines)
{
    const auto compass = compassVertices();
    ASSERT_EQ(compass.size(), 6u);
    expectVec(compass[0], 0, -1, 0);
    expectVec(compass[1], 0, -1, -0.8);
    expectVec(compass[2], -0.1, -1, -0.7);
    expectVec(compass[4], 0.1, -1, -0.7);
    // Vertices 1, 3 and 5 are the same tip. Read in pairs, the list gives a shaft from the centre
    // and two barbs that meet it there.
    for (int i : {1, 3, 5})
        expectVec(compass[std::size_t(i)], 0, -1, -0.8);

    const auto axes = axisLineVertices();
    ASSERT_EQ(axes.size(), 6u);
    // Indices 0, 3 and 5 hold the negative ends, so the x line starts at its negative end while
    // the y and z lines finish at theirs. A change of order in one axis fails here.
    expectVec(axes[0], -100, 0, 0);
    expectVec(axes[3], 0, -100, 0);
    expectVec(axes[5], 0, 0, -100);
}

TEST(SceneGeometry, FloorGridLinesAndBrightness)
{
    std::vector<float> brightness;
    const auto grid = floorGridVertices(brightness);
    // 21 steps of four vertices make 84, and the vertical line through the origin adds the last
    // two. The brightness list runs parallel to the vertices, one value for each.
    ASSERT_EQ(grid.size(), 86u);
    ASSERT_EQ(brightness.size(), 86u);
    for (int k = 0; k <= 20; ++k)
    {
        // Step k holds two lines: one along z at x = k - 10, then one along x at z = k - 10.
        const std::size_t at = std::size_t(k) * 4;
        const double x = k - 10;
        expectVec(grid[at], x, -1, -10);
        expectVec(grid[at + 1], x, -1, 10);
        expectVec(grid[at + 2], -10, -1, x);
        expectVec(grid[at + 3], 10, -1, x);
        // Both lines of a step share one brightness, which falls linearly with the distance from
        // the middle: 1 at x = 0, 0.7 at x = 5 and 0.4 at x = 10.
        for (std::size_t i = at; i < at + 4; ++i)
            EXPECT_NEAR(brightness[i], 1.0 - 0.6 * std::abs(x) / 10.0, 1e-6);
    }
    expectVec(grid[84], 0, -100, 0);
    expectVec(grid[85], 0, 100, 0);
    EXPECT_EQ(brightness[84], 1.0f);
    EXPECT_NEAR(brightness[0], 0.4, 1e-6);
}

TEST(SceneGeometry, SphereStrip)
{
    struct Case
    {
        float radius;
        int n;
    };
    // The expected n is the radius in hundredths, rounded with halves going up: 0.004 gives 0,
    // 0.005 gives 1 and 0.015 gives 2. Zero and negative radii must give an empty list.
    for (const Case& c : {Case{0.05f, 5}, Case{0.004f, 0}, Case{0.005f, 1}, Case{0.015f, 2}, Case{0.2f, 20},
                          Case{0.0f, 0}, Case{-0.3f, 0}})
    {
        const auto strip = sphereStripVertices(c.radius);
        // n bands of 2n columns with two vertices per column make 4 n n, so radius 0.05 gives 5 *
        // 10 * 2 = 100. For n = 0 the loop below has nothing to visit, which is why the negative
        // radius never meets the length check.
        ASSERT_EQ(strip.size(), std::size_t(4 * c.n * c.n)) << c.radius;
        for (const Vec3& v : strip)
            ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), c.radius, 1e-6);
    }
    // Radius 0.05: band 0 starts at the +z pole, then steps down by pi/5; column j at azimuth j pi / 5.
    const auto strip = sphereStripVertices(0.05f);
    expectVec(strip[0], 0, 0, 0.05);
    const double t = kPi / 5, p = 3 * kPi / 5;
    // Index 7 is the lower vertex of column 3 in band 0 (2 * 3 + 1), hence polar angle pi / 5 and
    // azimuth 3 pi / 5.
    expectVec(strip[7], 0.05 * std::sin(t) * std::cos(p), 0.05 * std::sin(t) * std::sin(p),
              0.05 * std::cos(t));
    // The last vertex is the lower one of column 9 in band 4, at polar angle pi. It therefore sits
    // on the -z pole, whatever its azimuth.
    expectVec(strip.back(), 0.05 * std::sin(kPi) * std::cos(9 * t), 0.05 * std::sin(kPi) * std::sin(9 * t),
              -0.05);
}

TEST(SceneGeometry, LightRayRings)
{
    const auto arrow = arrowRing();
    // Eight steps of 45 degrees, plus a ninth point that repeats the first so that a triangle fan
    // over the ring closes.
    ASSERT_EQ(arrow.size(), 9u);
    for (std::size_t i = 0; i < arrow.size(); ++i)
    {
        const double a = 2 * kPi * double(i) / 8;
        expectVec(arrow[i], 0.0625 * std::cos(a), 0.0625 * std::sin(a), -0.25);
    }
    expectVec(arrow.front(), arrow.back().x, arrow.back().y, arrow.back().z);

    // The argument is the full opening angle, and half of it is measured from -z. At 180 the ring
    // lies flat at z = 0 with radius 0.5; at 0 it shrinks to the single point (0, 0, -1).
    const auto disc = coneRing(180.0f);
    ASSERT_EQ(disc.size(), 41u);
    for (const Vec3& v : disc)
    {
        EXPECT_NEAR(std::hypot(v.x, v.y), 0.5, 1e-6);
        EXPECT_NEAR(v.z, 0.0, 1e-7);
    }
    for (const Vec3& v : coneRing(0.0f))
        expectVec(v, 0, 0, -1);
    // At 90 degrees the half angle is 45, so the radius is 0.5 * 0.707 = 0.354 and the depth
    // -0.707. Point 10 of 40 steps is a quarter turn round, which puts it on +y.
    const auto cone = coneRing(90.0f);
    expectVec(cone[10], 0.5 * std::sin(kPi / 4) * std::cos(kPi / 2), 0.5 * std::sin(kPi / 4),
              -std::cos(kPi / 4));
}

TEST(SceneGeometry, LightRayFanTurnsByYawThenPitch)
{
    const std::vector<Vec3> ring = arrowRing();
    const auto still = rayFanVertices({0, 0, -0.3f}, ring, 0, 0);
    // The apex comes first and the nine ring points follow it.
    ASSERT_EQ(still.size(), 10u);
    expectVec(still[0], 0, 0, -0.3);
    for (std::size_t i = 1; i < still.size(); ++i)
        EXPECT_NEAR(still[i].z, -0.25, 1e-7);

    // Ry(yaw) turns -z towards -x for a positive yaw; Rx(pitch) turns -z towards +y.
    expectVec(rayFanVertices({0, 0, -0.3f}, {}, float(kPi / 2), 0)[0], -0.3, 0, 0);
    // With an empty ring the result is the turned apex alone, so element 0 shows the rotation
    // directly.
    expectVec(rayFanVertices({0, 0, -0.3f}, {}, 0, float(kPi / 2))[0], 0, 0.3, 0);
    // Pitch first, then yaw: up 90 degrees stays up whatever the yaw.
    expectVec(rayFanVertices({0, 0, -0.3f}, {}, 1.0f, float(kPi / 2))[0], 0, 0.3, 0);
    const double yaw = 0.7, pitch = -0.4;
    const Vec3 p{0.1f, 0.2f, -0.5f};
    // Pitch about x mixes y and z first, giving about y1 = -0.011 and z1 = -0.538. Yaw about y
    // then mixes x with z1 and leaves y1 as it is. Swapping the two turns would give another
    // point.
    const double y1 = std::cos(pitch) * p.y - std::sin(pitch) * p.z,
                 z1 = std::sin(pitch) * p.y + std::cos(pitch) * p.z;
    expectVec(rayFanVertices(p, {}, float(yaw), float(pitch))[0], std::cos(yaw) * p.x + std::sin(yaw) * z1,
              y1, -std::sin(yaw) * p.x + std::cos(yaw) * z1);
}

TEST(SceneGeometry, BoxGrid)
{
    const float size = 10.0f;
    const auto v = boxGridVertices(size);
    // 24 vertices for the twelve solid edges, then 500 dash steps with two sides, four corners and
    // two ends: 500 * 16 = 8000.
    ASSERT_EQ(v.size(), 8024u);
    // Half width, half height, half depth and dash length at size 10. The gap between dashes is as
    // long as a dash.
    const double a = 2.25, b = 1.46, d = 1.95, s = 0.2;
    // The +D face e-f, f-g, g-l, l-e.
    const double plus[8][2] = {{-a, b}, {a, b}, {a, b}, {a, -b}, {a, -b}, {-a, -b}, {-a, -b}, {-a, b}};
    for (int i = 0; i < 8; ++i)
        expectVec(v[std::size_t(i)], plus[i][0], plus[i][1], d, 1e-5);
    // The -D face ends with e-l.
    expectVec(v[14], -a, b, -d, 1e-5);
    expectVec(v[15], -a, -b, -d, 1e-5);
    // The edges from +D to -D at e, f, g, l.
    expectVec(v[16], -a, b, d, 1e-5);
    expectVec(v[17], -a, b, -d, 1e-5);
    expectVec(v[22], -a, -b, d, 1e-5);
    // First dash step: at e from D + s to D + 2s; at l (third corner) and g (fourth); then the -D side.
    expectVec(v[24], -a, b, d + s, 1e-5);
    // Within a dash step the corner order is e, f, l, g, unlike the solid edges above, where g
    // comes before l. Each side takes eight vertices, so the -D side starts at 32.
    expectVec(v[25], -a, b, d + 2 * s, 1e-5);
    expectVec(v[28], -a, -b, d + s, 1e-5);
    expectVec(v[30], a, -b, d + s, 1e-5);
    expectVec(v[32], -a, b, -d - s, 1e-5);
    expectVec(v[33], -a, b, -d - 2 * s, 1e-5);
    // Last dash: i = 999, from -D - 999 s to -D - 1000 s at g.
    expectVec(v[8022], a, -b, -d - 999 * s, 1e-3);
    // Dashes use the odd i from 1 to 999. The last step starts at 24 + 499 * 16 = 8008, its -D
    // side at 8016, and g is the fourth corner, at 8022.
    expectVec(v[8023], a, -b, -d - 1000 * s, 1e-3);
    // Everything scales with the size.
    const auto half = boxGridVertices(5.0f);
    expectVec(half[8023], a / 2, -b / 2, (-d - 1000 * s) / 2, 1e-3);
}

TEST(HeatmapMaths, LevelsFromRms)
{
    const float rms[] = {1.0f, 0.1f, 0.01f, 0.0f, 2.0f, -1.0f, 0.001f, std::nanf("")};
    // The level is linear in decibels, from 0 at -40 dB to 1 at 0 dB, and is held within that
    // range. An rms of 0.1 is -20 dB and gives 0.5. Zero, negative and NaN input must give 0.
    const float level[] = {1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < std::size(rms); ++i)
        EXPECT_NEAR(heatmapLevel(rms[i]), level[i], 1e-6) << rms[i];
    EXPECT_NEAR(heatmapLevel(std::pow(10.0f, -30.0f / 20.0f)), 0.25, 1e-6);
}

TEST(HeatmapMaths, ShortLevelListsKeepLaterPlaces)
{
    std::vector<float> levels;
    updateHeatmapLevels(levels, std::vector<float>(42, 1.0f));
    ASSERT_EQ(levels.size(), 42u);
    // The second list has two entries, so places 2 to 41 keep the 1.0 from the first call and the
    // size stays 42.
    updateHeatmapLevels(levels, {0.1f, 0.0f});
    EXPECT_NEAR(levels[0], 0.5f, 1e-6);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(levels[2], 1.0f);
    EXPECT_EQ(levels[41], 1.0f);
    EXPECT_EQ(levels.size(), 42u);
}

TEST(HeatmapMaths, PositionsAreUnitVectors)
{
    // Three floats per direction: x = sin(az) cos(el), y = sin(el), z = cos(az) cos(el). The
    // distance of 5 in the first entry must have no effect on the result.
    const auto p =
        heatmapPositions({{0, 0, 5}, {90, 0, 1}, {0, 90, 1}, {-90, 0, 1}, {180, 0, 1}, {45, 30, 1}});
    ASSERT_EQ(p.size(), 18u);
    const double expected[][3] = {
        {0, 0, 1},  {1, 0, 0},
        {0, 1, 0},  {-1, 0, 0},
        {0, 0, -1}, {std::sin(kPi / 4) * std::cos(kPi / 6), 0.5, std::cos(kPi / 4) * std::cos(kPi / 6)}};
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(p[i * 3 + k], expected[i][k], 1e-6) << i;
    EXPECT_EQ(heatmapPositions(std::vector<Aed>(42)).size(), 126u);
}
