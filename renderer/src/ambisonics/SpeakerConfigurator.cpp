/*
 * Builds one fixed set of sphere points at construction and afterwards only hands it out. The four
 * small sets are copied from constant tables. The two large ones grow from an icosahedron:
 * icosahedron() makes 12 vertices and 20 triangles, subdivide() replaces each triangle by four and
 * appends the new vertices, and geodesicSphere() sorts the result and converts it to float.
 * Callers know a point by its index alone, so the order of the table rows and the sort order must
 * stay as they are.
 */
#include "ambisonics/SpeakerConfigurator.h"

#include "dsp/EngineMath.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace QLN
{

namespace
{

// Five horizontal points (30 degrees left and right, front, 110 degrees left and right), top and bottom.
constexpr float kPoints7[7][3] = {{-0.5f, 0.866f, 0.0f},     {0.5f, 0.866f, 0.0f},     {0.0f, 1.0f, 0.0f},
                                  {-0.9397f, -0.342f, 0.0f}, {0.9397f, -0.342f, 0.0f}, {0.0f, 0.0f, 1.0f},
                                  {0.0f, 0.0f, -1.0f}};

// Eight horizontal points, rings of four at +-40 degrees, top and bottom.
constexpr float kPoints18[18][3] = {
    {1.0f, 0.0f, 0.0f},        {0.7071f, 0.7071f, 0.0f},  {0.0f, 1.0f, 0.0f},
    {-0.7071f, 0.7071f, 0.0f}, {-1.0f, 0.0f, 0.0f},       {-0.7071f, -0.7071f, 0.0f},
    {0.0f, -1.0f, 0.0f},       {0.7071f, -0.7071f, 0.0f}, {0.766f, 0.0f, 0.6428f},
    {0.0f, 0.766f, 0.6428f},   {-0.766f, 0.0f, 0.6428f},  {0.0f, -0.766f, 0.6428f},
    {0.766f, 0.0f, -0.6428f},  {0.0f, 0.766f, -0.6428f},  {-0.766f, 0.0f, -0.6428f},
    {0.0f, -0.766f, -0.6428f}, {0.01f, 0.0f, 1.0f},       {0.0f, 0.0f, -1.0f}};

// Eleven horizontal points, rings of five at +-35 degrees and of three at +-70 degrees, top and bottom.
constexpr float kPoints29[29][3] = {{1.0f, 0.0f, 0.0f},
                                    {0.866f, 0.5f, 0.0f},
                                    {0.5f, 0.866f, 0.0f},
                                    {0.0f, 1.0f, 0.0f},
                                    {-0.5f, 0.866f, 0.0f},
                                    {-0.866f, 0.5f, 0.0f},
                                    {-1.0f, 0.0f, 0.0f},
                                    {-0.809f, -0.5878f, 0.0f},
                                    {-0.309f, -0.9511f, 0.0f},
                                    {0.309f, -0.9511f, 0.0f},
                                    {0.809f, -0.5878f, 0.0f},
                                    {0.7094f, 0.4096f, 0.5736f},
                                    {0.0f, 0.8192f, 0.5736f},
                                    {-0.7094f, 0.4096f, 0.5736f},
                                    {-0.4987f, -0.6499f, 0.5736f},
                                    {0.4987f, -0.6499f, 0.5736f},
                                    {0.7094f, 0.4096f, -0.5736f},
                                    {0.0f, 0.8192f, -0.5736f},
                                    {-0.7094f, 0.4096f, -0.5736f},
                                    {-0.4987f, -0.6499f, -0.5736f},
                                    {0.4987f, -0.6499f, -0.5736f},
                                    {0.0f, 0.342f, 0.9397f},
                                    {-0.2962f, -0.171f, 0.9397f},
                                    {0.2962f, -0.171f, 0.9397f},
                                    {0.0f, 0.342f, -0.9397f},
                                    {-0.2962f, -0.171f, -0.9397f},
                                    {0.2962f, -0.171f, -0.9397f},
                                    {0.01f, 0.0f, 1.0f},
                                    {0.0f, 0.0f, -1.0f}};

// The two ends of an axis are neighbours here, the positive one first, so index 2 is the front and
// index 3 the back.
constexpr float kPoints6[6][3] = {{1.0f, 0.0f, 0.0f},  {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
                                  {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},  {0.0f, 0.0f, -1.0f}};

// N is deduced from the array type, so the row count cannot disagree with the table. Rows are
// copied as they stand, without scaling to unit length: (0.01, 0, 1) keeps its length of about
// 1.00005.
template <std::size_t N> std::vector<Vector3> fromTable(const float (&table)[N][3])
{
    std::vector<Vector3> result;
    result.reserve(N);
    for (const auto& p : table)
        result.push_back(Vector3{p[0], p[1], p[2]});
    return result;
}

// Working point in double precision; the halving and rescaling of the subdivisions stay in double
// and only the finished set is rounded to float.
struct Point
{
    double x, y, z;
};

// Scales p to length 1. The length must not be zero; the midpoints passed in meet this, because no
// edge of the icosahedron or of its splits joins two opposite points.
Point normalised(const Point& p)
{
    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return {p.x / l, p.y / l, p.z / l};
}

using Triangle = std::array<int, 3>;

/** The icosahedron with a vertex at (0, 0, 1): the top, a ring of five at height 1/sqrt(5) starting at
    azimuth 0, a ring of five below turned by 36 degrees, and the bottom; its 20 triangles. */
void icosahedron(std::vector<Point>& vertices, std::vector<Triangle>& triangles)
{
    // h is about 0.4472 and r about 0.8944; h * h + r * r = 1/5 + 4/5 = 1, so the ring vertices
    // have unit length without rescaling.
    const double h = 1.0 / std::sqrt(5.0);
    const double r = 2.0 / std::sqrt(5.0);
    vertices.clear();
    vertices.push_back({0.0, 0.0, 1.0});
    for (int k = 0; k < 5; ++k)
        vertices.push_back({r * std::cos(2.0 * kPi * k / 5.0), r * std::sin(2.0 * kPi * k / 5.0), h});
    for (int k = 0; k < 5; ++k)
        vertices.push_back(
            {r * std::cos(2.0 * kPi * (k + 0.5) / 5.0), r * std::sin(2.0 * kPi * (k + 0.5) / 5.0), -h});
    vertices.push_back({0.0, 0.0, -1.0});

    // The indices below rely on the push order above: 0 is the top, 1 to 5 the upper ring, 6 to 10
    // the lower ring and 11 the bottom. Each k adds one triangle at the top, two in the band
    // between the rings and one at the bottom, 5 * 4 = 20.
    triangles.clear();
    for (int k = 0; k < 5; ++k)
    {
        const int upper = 1 + k, upperNext = 1 + (k + 1) % 5;
        // Adding 4 modulo 5 steps back by one without a negative operand: k = 0 gives 6 + 4 = 10,
        // the last vertex of the lower ring.
        const int lower = 6 + k, lowerPrevious = 6 + (k + 4) % 5;
        triangles.push_back({0, upper, upperNext});
        triangles.push_back({upper, lower, upperNext});
        triangles.push_back({upper, lowerPrevious, lower});
        triangles.push_back({11, lower, lowerPrevious});
    }
}

/** Splits every triangle into four at its edge midpoints; each midpoint is added once, at unit length. */
void subdivide(std::vector<Point>& vertices, std::vector<Triangle>& triangles)
{
    std::map<std::pair<int, int>, int> midpoints;
    const auto midpoint = [&](int a, int b)
    {
        // Neighbouring triangles run along their shared edge in opposite directions, so the
        // smaller index goes first and (3, 7) and (7, 3) find the same midpoint. Otherwise the
        // first split would give 12 + 60 = 72 vertices instead of 12 + 30 = 42.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = midpoints.find(key);
        if (found != midpoints.end())
            return found->second;
        const Point& p = vertices[static_cast<std::size_t>(a)];
        const Point& q = vertices[static_cast<std::size_t>(b)];
        // p and q refer into the vector that grows here. The new point is computed in full before
        // push_back can move the storage, and neither reference is used afterwards.
        vertices.push_back(normalised({(p.x + q.x) / 2.0, (p.y + q.y) / 2.0, (p.z + q.z) / 2.0}));
        const int index = static_cast<int>(vertices.size()) - 1;
        midpoints.emplace(key, index);
        return index;
    };
    std::vector<Triangle> split;
    split.reserve(triangles.size() * 4);
    for (const Triangle& t : triangles)
    {
        const int ab = midpoint(t[0], t[1]);
        const int bc = midpoint(t[1], t[2]);
        const int ca = midpoint(t[2], t[0]);
        split.push_back({t[0], ab, ca});
        split.push_back({t[1], bc, ab});
        split.push_back({t[2], ca, bc});
        split.push_back({ab, bc, ca});
    }
    // Old vertices keep their indices because new ones are only appended, so the corners copied
    // into split stay valid for the next round. 20, 80 and 320 triangles go with 12, 42 and 162
    // vertices.
    triangles = std::move(split);
}

/** The geodesic sphere after `splits` subdivisions of the icosahedron, from the top down: by height
    (highest first), then by azimuth counter-clockwise from +x. Keys are rounded so that points of one
    ring compare equal in height whatever their last bits. */
std::vector<Vector3> geodesicSphere(int splits)
{
    std::vector<Point> vertices;
    std::vector<Triangle> triangles;
    icosahedron(vertices, triangles);
    for (int i = 0; i < splits; ++i)
        subdivide(vertices, triangles);

    const auto key = [](const Point& p)
    {
        double azimuth = std::atan2(p.y, p.x);
        if (std::fabs(p.x) < 1e-9 && std::fabs(p.y) < 1e-9)
            azimuth = 0.0;
        if (azimuth < 0.0)
            azimuth += 2.0 * kPi;
        const auto height = static_cast<std::int64_t>(std::llround(p.z * 1e6));
        auto turn = static_cast<std::int64_t>(std::llround(azimuth * 1e6));
        // A point on +x whose y is a hair below zero gets an azimuth just under 2 pi, which rounds
        // to 6283185, the same as a full turn. Setting it to 0 keeps that point first in its ring
        // instead of last.
        if (turn >= static_cast<std::int64_t>(std::llround(2.0 * kPi * 1e6)))
            turn = 0;
        // The minus sign makes an ascending sort put the highest points first. Whole-number keys
        // give std::sort a consistent order, which a comparison with a tolerance would not.
        return std::make_pair(-height, turn);
    };
    // Sorting breaks the vertex indices held in triangles, so it has to follow the last
    // subdivision; the triangles are not used again.
    std::sort(vertices.begin(), vertices.end(),
              [&](const Point& a, const Point& b) { return key(a) < key(b); });

    std::vector<Vector3> result;
    result.reserve(vertices.size());
    for (const Point& p : vertices)
        result.push_back(Vector3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    return result;
}

} // namespace

// Each case fills points once and nothing changes it later. An unknown value throws out of the
// constructor, so no object with an empty set comes into being.
SpeakerConfigurator::SpeakerConfigurator(SpeakerConfiguration configuration) : type(configuration)
{
    switch (type)
    {
    case SpeakerConfiguration::Points18:
        points = fromTable(kPoints18);
        break;
    case SpeakerConfiguration::Points29:
        points = fromTable(kPoints29);
        break;
    case SpeakerConfiguration::Points7:
        points = fromTable(kPoints7);
        break;
    case SpeakerConfiguration::Points42:
        points = geodesicSphere(1);
        break;
    case SpeakerConfiguration::Points162:
        points = geodesicSphere(2);
        break;
    case SpeakerConfiguration::Points6:
        points = fromTable(kPoints6);
        break;
    default:
        throw BadSpeakerConfigurationException(kBadSpeakerConfigurationMessage, 79, "SpeakerConfigurator");
    }
}

// Answers from the configuration value without building a set, whereas the member overload counts
// the stored points. A change to a table or to a number of splits has to keep the two in
// agreement.
int SpeakerConfigurator::getNumPoints(SpeakerConfiguration configuration) noexcept
{
    return speakerConfigurationPointCount(configuration);
}

Vector3 SpeakerConfigurator::getPointPosition(int index) const noexcept
{
    // The test for a negative index has to precede the cast, which would turn -1 into a huge
    // position.
    if (index < 0 || index >= getNumPoints())
        return Vector3{};
    return points[static_cast<std::size_t>(index)];
}

} // namespace QLN
