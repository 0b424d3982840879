/*
 * Computes vertex lists and heatmap values for the scene without making GL calls. Line shapes are
 * lists of point pairs, the sphere is a strip, and the ray shapes are fans with the tip first.
 * Rings from arrowRing() or coneRing() lie around the z axis on its negative side, ready for
 * rayFanVertices() to add a tip and turn them. The heatmap functions give the unit vectors and the
 * 0..1 levels that the heatmap shader expects.
 */
#include "SceneGeometry.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

std::vector<Vec3> compassVertices()
{
    // Three segments that share the point at z = -0.8: the shaft and the two strokes of the arrow
    // head.
    return {{0.0f, -1.0f, 0.0f},  {0.0f, -1.0f, -0.8f}, {-0.1f, -1.0f, -0.7f},
            {0.0f, -1.0f, -0.8f}, {0.1f, -1.0f, -0.7f}, {0.0f, -1.0f, -0.8f}};
}

std::vector<Vec3> axisLineVertices()
{
    return {{-100.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f},
            {0.0f, -100.0f, 0.0f}, {0.0f, 0.0f, 100.0f}, {0.0f, 0.0f, -100.0f}};
}

std::vector<Vec3> floorGridVertices(std::vector<float>& brightness)
{
    std::vector<Vec3> vertices;
    // 21 steps of 4 vertices plus the 2 of the vertical line. brightness gets one value per
    // vertex, so both lists must grow together.
    vertices.reserve(86);
    brightness.clear();
    brightness.reserve(86);
    for (int k = 0; k <= 20; ++k)
    {
        const float x = float(k - 10);
        vertices.push_back({x, -1.0f, -10.0f});
        vertices.push_back({x, -1.0f, 10.0f});
        vertices.push_back({-10.0f, -1.0f, x});
        vertices.push_back({10.0f, -1.0f, x});
        // Fades from 1.0 at the centre line to 0.4 at the edges; k = 5 gives 0.7.
        const float factor = std::min(1.0f, 1.0f - 0.6f * float(std::abs(k - 10)) / 10.0f);
        brightness.insert(brightness.end(), 4, factor);
    }
    vertices.push_back({0.0f, -100.0f, 0.0f});
    vertices.push_back({0.0f, 100.0f, 0.0f});
    brightness.insert(brightness.end(), 2, 1.0f);
    return vertices;
}

std::vector<Vec3> sphereStripVertices(float radius)
{
    // The number of bands follows the radius: 0.1 gives 10 bands of 20 steps, with two vertices
    // per step, so 400 in all. A radius that rounds to 0 gives an empty list.
    const int n = int(std::lround(radius * 100.0f));
    std::vector<Vec3> vertices;
    if (n <= 0)
        return vertices;
    vertices.reserve(std::size_t(4 * n * n));
    const double step = kPi / n;
    for (int i = 0; i < n; ++i)
    {
        const double t1 = i * step;
        const double t2 = t1 + step;
        for (int j = 0; j < 2 * n; ++j)
        {
            const double p = j * step;
            vertices.push_back({float(radius * std::sin(t1) * std::cos(p)),
                                float(radius * std::sin(t1) * std::sin(p)), float(radius * std::cos(t1))});
            vertices.push_back({float(radius * std::sin(t2) * std::cos(p)),
                                float(radius * std::sin(t2) * std::sin(p)), float(radius * std::cos(t2))});
        }
    }
    return vertices;
}

// Callers pass one point more than there are segments, so the last point falls on the first and
// the fan closes.
std::vector<Vec3> rayRing(int ringCount, int segments, float radius, float depth)
{
    std::vector<Vec3> ring;
    ring.reserve(std::size_t(ringCount));
    for (int i = 0; i < ringCount; ++i)
    {
        const double a = 2.0 * kPi * i / segments;
        ring.push_back({float(radius * std::cos(a)), float(radius * std::sin(a)), depth});
    }
    return ring;
}

std::vector<Vec3> arrowRing()
{
    return rayRing(9, 8, 0.25f * 0.25f, -0.25f);
}

std::vector<Vec3> coneRing(float coverageDegrees)
{
    // Half the coverage angle sets both values: 90 degrees gives h = 45 degrees, a radius of about
    // 0.354 and a depth of about -0.707.
    const double h = double(coverageDegrees) / 2.0 * kPi / 180.0;
    std::vector<Vec3> ring = rayRing(41, 40, float(0.5 * std::sin(h)), float(-std::cos(h)));
    return ring;
}

// Turns the tip along with the ring, pitch first and then yaw. With pitch 0 and a yaw of 90
// degrees, a point at z = -1 ends up at x = -1.
std::vector<Vec3> rayFanVertices(const Vec3& tip, const std::vector<Vec3>& ring, float yaw, float pitch)
{
    // M = Ry(yaw) Rx(pitch), applied to column vectors.
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const auto apply = [&](const Vec3& v)
    {
        const float y1 = cp * v.y - sp * v.z; // Rx
        const float z1 = sp * v.y + cp * v.z;
        return Vec3{cy * v.x + sy * z1, y1, -sy * v.x + cy * z1}; // Ry
    };
    std::vector<Vec3> out;
    out.reserve(ring.size() + 1);
    out.push_back(apply(tip));
    for (const Vec3& p : ring)
        out.push_back(apply(p));
    return out;
}

std::vector<Vec3> boxGridVertices(float size)
{
    const float a = size * 0.225f, b = size * 0.146f, d = size * 0.195f;
    const float s = size / 10.0f * 0.2f;
    const Vec3 e{-a, b, 0.0f}, f{a, b, 0.0f}, g{a, -b, 0.0f}, l{-a, -b, 0.0f};
    const auto at = [](const Vec3& corner, float third) { return Vec3{corner.x, corner.y, third}; };

    std::vector<Vec3> v;
    // 24 vertices for the box plus 500 passes of 16 for the dashes.
    v.reserve(8024);
    const Vec3 plusFace[8] = {e, f, f, g, g, l, l, e};
    for (const Vec3& p : plusFace)
        v.push_back(at(p, d));
    const Vec3 minusFace[8] = {e, f, f, g, g, l, e, l};
    for (const Vec3& p : minusFace)
        v.push_back(at(p, -d));
    for (const Vec3& p : {e, f, g, l})
    {
        v.push_back(at(p, d));
        v.push_back(at(p, -d));
    }
    // Each dash covers one step s and the gap after it another. For size 10, d is 1.95 and s is
    // 0.2, so the first dash runs from 2.15 to 2.35, with its mirror image on the negative side.
    for (int i = 1; i <= 999; i += 2)
    {
        for (const Vec3& p : {e, f, l, g})
        {
            v.push_back(at(p, d + float(i) * s));
            v.push_back(at(p, d + float(i + 1) * s));
        }
        for (const Vec3& p : {e, f, l, g})
        {
            v.push_back(at(p, -d - float(i) * s));
            v.push_back(at(p, -d - float(i + 1) * s));
        }
    }
    return v;
}

// Writes x, y, z in turn for each direction, always of unit length, since the distance is not
// used. Azimuth 0 gives +z, which the shader places in the middle of the view.
std::vector<float> heatmapPositions(const std::vector<Aed>& directions)
{
    std::vector<float> out;
    out.reserve(directions.size() * 3);
    for (const Aed& aed : directions)
    {
        const double az = aed.azimuth * kPi / 180.0;
        const double el = aed.elevation * kPi / 180.0;
        out.push_back(float(std::sin(az) * std::cos(el)));
        out.push_back(float(std::sin(el)));
        out.push_back(float(std::cos(az) * std::cos(el)));
    }
    return out;
}

float heatmapLevel(float rms)
{
    // Written as a negation so that NaN gives 0 too, along with zero and negative values, before
    // the logarithm.
    if (!(rms > 0.0f))
        return 0.0f;
    const float db = 20.0f * std::log10(rms);
    if (db < -40.0f)
        return 0.0f;
    // Maps -40..0 dB to 0..1, and louder input stays at 1. An rms of 0.1 is -20 dB and gives 0.5.
    return (std::min(db, 0.0f) + 40.0f) / 40.0f;
}

// Overwrites by index and grows the list when needed, but does not shrink it: two new values over
// three stored ones leave the third as it was.
void updateHeatmapLevels(std::vector<float>& levels, const std::vector<float>& rms)
{
    for (std::size_t i = 0; i < rms.size(); ++i)
    {
        const float level = heatmapLevel(rms[i]);
        if (i < levels.size())
            levels[i] = level;
        else
            levels.push_back(level);
    }
}

} // namespace QLN
