/*
 * Converts between source coordinates and pixels on a top-down map, keeps a pointer inside a
 * rectangle and maps an input type to a number of sources. The two map conversions are inverses in
 * azimuth and distance, while elevation is dropped one way and comes back as zero the other. No
 * function here keeps state of its own.
 */
#include "editor/PannerGeometry.h"

#include <cmath>

#include "editor/SpatialiserViewModel.h"

namespace QLN
{
namespace PannerGeometry
{
juce::Point<float> topDownAedToPoint(const Aed& aed, float mapSize, float w, float h)
{
    const float half = mapSize / 2.0f;
    // Azimuth 0 points up and 90 to the right: with mapSize 4 and a 200 by 200 view, azimuth 90 at
    // distance 1 lands on (150, 100).
    const float x = std::sin(aed.azimuth * kDegreesToRadians) * aed.distance;
    const float y = std::cos(aed.azimuth * kDegreesToRadians) * aed.distance;
    return {(half + x) / mapSize * w, (half - y) / mapSize * h};
}

Aed topDownPointToAed(juce::Point<float> p, float mapSize, float w, float h)
{
    const float half = mapSize / 2.0f;
    const float u = p.x / w * mapSize - half;
    const float v = half - mapSize * p.y / h;
    // Passing u before v measures the angle from straight up, from -180 to 180 degrees.
    return {std::atan2(u, v) * 57.29578f, 0.0f, std::sqrt(u * u + v * v)};
}

juce::String topDownLabel(const Aed& aed)
{
    return juce::String((int)aed.azimuth) + ", " + juce::String(aed.distance, 1);
}

juce::Point<float> confinePointer(juce::Point<float> p, juce::Rectangle<float> b, bool wrap)
{
    const bool inside = b.getX() <= p.x && p.x < b.getRight() && b.getY() <= p.y && p.y < b.getBottom();
    const int width = (int)b.getWidth();
    // A width below one pixel truncates to zero and would break the remainder below.
    if (inside || width <= 0)
        return p;
    float x;
    if (wrap)
    {
        // A positive remainder, so that a pointer more than one width to the left still lands inside.
        int offset = (int)(p.x - b.getX() + b.getWidth()) % width;
        if (offset < 0)
            offset += width;
        x = b.getX() + (float)offset;
    }
    else
        x = juce::jlimit(b.getX(), b.getRight(), p.x);
    return {x, juce::jlimit(b.getY(), b.getBottom(), p.y)};
}
} // namespace PannerGeometry

int channelCountForInputType(int inputType)
{
    switch (inputType)
    {
    case 3:
    case 5:
    case 9:
        return 4;
    case 4:
        return 2;
    case 6:
        return 5;
    case 7:
        return 6;
    case 8:
        return 7;
    case 10:
        return 9;
    case 11:
        return 16;
    default:
        return 1;
    }
}

int visibleSourceCount(int inputType)
{
    return isAmbisonicInput(inputType) ? 0 : juce::jmin(channelCountForInputType(inputType), maxSources);
}
} // namespace QLN
