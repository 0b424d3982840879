// The top-down map's mapping between source directions and points, checked against the same geometry
// written with complex numbers in double precision, and the pointer confinement of a held puck.
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "editor/PannerGeometry.h"
#include "editor/SpatialiserViewModel.h"

using namespace QLN;

namespace
{
// The map as a complex plane: listener at the centre, "ahead" is up (-y on screen), azimuth clockwise. A
// direction (az, d) is the point d * i * exp(-i az) in metres with y up; the screen flips y and scales.
std::complex<double> screenPoint(double az, double d, double mapSize, double w, double h)
{
    const auto metres = std::polar(d, M_PI / 2 - az * M_PI / 180.0);
    return {w / 2 + metres.real() * w / mapSize, h / 2 - metres.imag() * h / mapSize};
}

struct Direction
{
    double azimuth, distance;
};

Direction direction(double x, double y, double mapSize, double w, double h)
{
    const std::complex<double> metres((x - w / 2) * mapSize / w, (h / 2 - y) * mapSize / h);
    double az = 90.0 - std::arg(metres) * 180.0 / M_PI;
    if (az > 180.0)
        az -= 360.0;
    return {std::abs(metres) == 0.0 ? 0.0 : az, std::abs(metres)};
}

// Angles compared on the circle, so that 180 and -180 are the same direction.
double angleGap(double a, double b)
{
    return std::abs(std::remainder(a - b, 360.0));
}
} // namespace

TEST(TopDownMap, DirectionsLandWhereTheGeometrySays)
{
    const struct
    {
        float azimuth, elevation, distance, mapSize, w, h;
    } cases[] = {
        {0, 0, 0, 10, 400, 400},      {90, 0, 5, 10, 400, 400},   {-90, 0, 5, 10, 400, 400},
        {180, 0, 2, 10, 400, 400},    {-180, 0, 2, 10, 400, 400}, {45, 30, 3, 10, 400, 300},
        {-135, -60, 7, 20, 500, 250}, {190, 0, 4, 10, 400, 400},  {-44.9f, 0, 3.24f, 10, 400, 400},
        {30, 0, 60, 100, 600, 600},   {120, 0, 8, 10, 400, 400}, // beyond half the map: outside the panner
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.azimuth << " deg, " << c.distance << " m, map " << c.mapSize);
        const auto p =
            PannerGeometry::topDownAedToPoint({c.azimuth, c.elevation, c.distance}, c.mapSize, c.w, c.h);
        const auto expected = screenPoint(c.azimuth, c.distance, c.mapSize, c.w, c.h);
        EXPECT_NEAR(p.x, expected.real(), 1e-3);
        EXPECT_NEAR(p.y, expected.imag(), 1e-3);
    }
}

TEST(TopDownMap, PointsGiveTheGeometrysDirection)
{
    const struct
    {
        float x, y, mapSize, w, h;
    } cases[] = {{200, 200, 10, 400, 400}, {0, 0, 10, 400, 400},     {400, 200, 10, 400, 400},
                 {0, 200, 10, 400, 400},   {200, 400, 10, 400, 400}, {350, 20, 30, 400, 300},
                 {10, 390, 100, 400, 400}, {-50, 500, 10, 400, 400}, {123.5f, 77.25f, 40, 640, 480}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") map " << c.mapSize);
        const auto aed = PannerGeometry::topDownPointToAed({c.x, c.y}, c.mapSize, c.w, c.h);
        const auto expected = direction(c.x, c.y, c.mapSize, c.w, c.h);
        EXPECT_LT(angleGap(aed.azimuth, expected.azimuth), 1e-3);
        EXPECT_GE(aed.azimuth, -180.0f);
        EXPECT_LE(aed.azimuth, 180.0f);
        EXPECT_NEAR(aed.distance, expected.distance, 1e-4);
        EXPECT_EQ(aed.elevation, 0.0f);
    }
}

TEST(TopDownMap, StatedPlaces)
{
    auto p = PannerGeometry::topDownAedToPoint({90, 0, 5}, 10, 400, 400);
    EXPECT_NEAR(p.x, 400.0f, 1e-3);
    EXPECT_NEAR(p.y, 200.0f, 1e-3);
    p = PannerGeometry::topDownAedToPoint({0, 0, 0}, 10, 400, 400);
    EXPECT_EQ(p, juce::Point<float>(200.0f, 200.0f));
    auto aed = PannerGeometry::topDownPointToAed({200, 200}, 10, 400, 400);
    EXPECT_EQ(aed.azimuth, 0.0f);
    EXPECT_EQ(aed.distance, 0.0f);
    aed = PannerGeometry::topDownPointToAed({0, 0}, 10, 400, 400);
    EXPECT_NEAR(aed.azimuth, -45.0f, 1e-4);
    EXPECT_NEAR(aed.distance, 7.0710678f, 1e-4);
}

TEST(TopDownMap, RoundTripsWrapTheAzimuthAndKeepTheDistance)
{
    for (float az = -540.0f; az <= 540.0f; az += 7.5f)
        for (float d : {0.5f, 2.0f, 4.9f, 9.0f})
        {
            const auto p = PannerGeometry::topDownAedToPoint({az, 12.0f, d}, 10, 400, 300);
            const auto back = PannerGeometry::topDownPointToAed(p, 10, 400, 300);
            EXPECT_LT(angleGap(back.azimuth, az), 1e-3) << az << " " << d;
            EXPECT_GE(back.azimuth, -180.0f);
            EXPECT_LE(back.azimuth, 180.0f);
            EXPECT_NEAR(back.distance, d, 1e-4);
            EXPECT_EQ(back.elevation, 0.0f);
        }
}

TEST(TopDownMap, LabelsTruncateTheAzimuthAndRoundTheDistance)
{
    const struct
    {
        float azimuth, distance;
        const char* text;
    } cases[] = {{-44.9f, 3.24f, "-44, 3.2"},
                 {44.9f, 3.26f, "44, 3.3"},
                 {0.4f, 0.0f, "0, 0.0"},
                 {-0.9f, 10.05f, "0, 10.1"},
                 {180.0f, 5.0f, "180, 5.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(PannerGeometry::topDownLabel({c.azimuth, 0, c.distance}), juce::String(c.text));
}

TEST(HeldPointer, IsClampedOrWrappedIntoThePanner)
{
    const juce::Rectangle<float> b(100, 50, 400, 200); // right 500, bottom 250
    const struct
    {
        float x, y;
        bool wrap;
        float ex, ey;
    } cases[] = {
        {300, 100, false, 300, 100}, // inside: unchanged
        {300, 100, true, 300, 100},  {550, 100, false, 500, 100}, {50, 300, false, 100, 250},
        {300, 10, false, 300, 50},   {500, 250, false, 500, 250}, // right and bottom edges count as outside
        {550, 100, true, 150, 100},                               // past the right edge: in from the left
        {90, 100, true, 490, 100},                                // past the left edge: in from the right
        {-350, 100, true, 450, 100}, // more than a width to the left still lands inside
        {950, 300, true, 150, 250},  {500, 100, true, 100, 100},
    };
    for (const auto& c : cases)
    {
        const auto p = PannerGeometry::confinePointer({c.x, c.y}, b, c.wrap);
        EXPECT_EQ(p, juce::Point<float>(c.ex, c.ey)) << c.x << ", " << c.y << (c.wrap ? " wrapping" : "");
    }
    // A panner without width leaves the pointer alone.
    EXPECT_EQ(PannerGeometry::confinePointer({700, 10}, {100, 50, 0, 200}, true),
              juce::Point<float>(700, 10));
}

TEST(InputTypes, SourcesShownPerInputType)
{
    // Types 0 to 12; the ambisonic types 3, 9, 10 and 11 show none, unknown types one.
    const int counts[] = {1, 1, 1, 0, 2, 4, 5, 6, 7, 0, 0, 0, 1};
    for (int type = 0; type < 13; ++type)
        EXPECT_EQ(visibleSourceCount(type), counts[type]) << type;
    EXPECT_EQ(visibleSourceCount(-1), 1);
    EXPECT_EQ(channelCountForInputType(11), 16);
    EXPECT_EQ(channelCountForInputType(10), 9);
    EXPECT_EQ(channelCountForInputType(3), 4);
}
