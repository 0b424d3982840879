#include "ambisonics/SpeakerConfigurator.h"

#include "renderer/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using QLN::SpeakerConfiguration;
using QLN::SpeakerConfigurator;
using QLN::Vector3;

constexpr double kPi = 3.14159265358979323846;

double angleDegrees(const Vector3& a, const Vector3& b)
{
    const double c = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) /
                     (std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z) *
                      std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z));
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / kPi;
}

bool contains(const std::vector<Vector3>& points, double x, double y, double z, double tolerance = 1e-5)
{
    return std::any_of(points.begin(), points.end(),
                       [&](const Vector3& p)
                       {
                           return std::fabs(p.x - x) < tolerance && std::fabs(p.y - y) < tolerance &&
                                  std::fabs(p.z - z) < tolerance;
                       });
}

TEST(SpeakerConfigurator, CountsOfEverySetAndRefusalOfOthers)
{
    const int expected[6] = {18, 29, 7, 42, 162, 6};
    for (int type = 0; type < 6; ++type)
    {
        SpeakerConfigurator configurator(static_cast<SpeakerConfiguration>(type));
        EXPECT_EQ(configurator.getNumPoints(), expected[type]) << type;
        EXPECT_EQ(SpeakerConfigurator::getNumPoints(static_cast<SpeakerConfiguration>(type)), expected[type]);
    }
    for (int type : {-1, 6, 1000})
    {
        EXPECT_EQ(SpeakerConfigurator::getNumPoints(static_cast<SpeakerConfiguration>(type)), 0);
        try
        {
            SpeakerConfigurator configurator(static_cast<SpeakerConfiguration>(type));
            ADD_FAILURE() << "type " << type << " accepted";
        }
        catch (const QLN::BadSpeakerConfigurationException& e)
        {
            EXPECT_EQ(std::string(e.what()), "Bad speaker configuration. Line: 79 at: SpeakerConfigurator");
        }
    }
}

TEST(SpeakerConfigurator, TabledPointsAsStored)
{
    struct Case
    {
        SpeakerConfiguration type;
        int index;
        Vector3 point;
    };
    const Case cases[] = {
        {SpeakerConfiguration::Points7, 0, {-0.5f, 0.866f, 0.0f}},
        {SpeakerConfiguration::Points7, 2, {0.0f, 1.0f, 0.0f}},
        {SpeakerConfiguration::Points7, 4, {0.9397f, -0.342f, 0.0f}},
        {SpeakerConfiguration::Points7, 6, {0.0f, 0.0f, -1.0f}},
        {SpeakerConfiguration::Points18, 1, {0.7071f, 0.7071f, 0.0f}},
        {SpeakerConfiguration::Points18, 9, {0.0f, 0.766f, 0.6428f}},
        {SpeakerConfiguration::Points18, 15, {0.0f, -0.766f, -0.6428f}},
        {SpeakerConfiguration::Points18, 16, {0.01f, 0.0f, 1.0f}},
        {SpeakerConfiguration::Points29, 7, {-0.809f, -0.5878f, 0.0f}},
        {SpeakerConfiguration::Points29, 14, {-0.4987f, -0.6499f, 0.5736f}},
        {SpeakerConfiguration::Points29, 19, {-0.4987f, -0.6499f, -0.5736f}},
        {SpeakerConfiguration::Points29, 22, {-0.2962f, -0.171f, 0.9397f}},
        {SpeakerConfiguration::Points29, 26, {0.2962f, -0.171f, -0.9397f}},
        {SpeakerConfiguration::Points29, 27, {0.01f, 0.0f, 1.0f}},
        {SpeakerConfiguration::Points29, 28, {0.0f, 0.0f, -1.0f}},
        {SpeakerConfiguration::Points6, 0, {1.0f, 0.0f, 0.0f}},
        {SpeakerConfiguration::Points6, 3, {0.0f, -1.0f, 0.0f}},
        {SpeakerConfiguration::Points6, 5, {0.0f, 0.0f, -1.0f}},
    };
    for (const Case& c : cases)
    {
        SpeakerConfigurator configurator(c.type);
        EXPECT_EQ(configurator.getPointPosition(c.index), c.point)
            << "type " << static_cast<int>(c.type) << " index " << c.index;
    }

    // Every tabled point but the shifted top lies on the unit sphere to the tables' four digits, and the
    // rings sit at their stated elevations.
    for (SpeakerConfiguration type : {SpeakerConfiguration::Points18, SpeakerConfiguration::Points29,
                                      SpeakerConfiguration::Points7, SpeakerConfiguration::Points6})
    {
        SpeakerConfigurator configurator(type);
        for (const Vector3& p : configurator.getPoints())
        {
            if (p.x != 0.01f)
            {
                EXPECT_NEAR(QLN::length(p), 1.0, 2e-4);
            }
        }
    }
    SpeakerConfigurator points29(SpeakerConfiguration::Points29);
    EXPECT_NEAR(std::asin(points29.getPointPosition(12).z) * 180.0 / kPi, 35.0, 0.01);
    EXPECT_NEAR(std::asin(points29.getPointPosition(21).z) * 180.0 / kPi, 70.0, 0.01);
    SpeakerConfigurator points7(SpeakerConfiguration::Points7);
    EXPECT_NEAR(angleDegrees(points7.getPointPosition(3), {0.0f, 1.0f, 0.0f}), 110.0, 0.01);
}

TEST(SpeakerConfigurator, OutOfRangeIndexGivesZeroVector)
{
    SpeakerConfigurator configurator(SpeakerConfiguration::Points6);
    EXPECT_EQ(configurator.getPointPosition(-1), Vector3{});
    EXPECT_EQ(configurator.getPointPosition(6), Vector3{});
}

// The icosahedron with a vertex at the top, written out: top and bottom, a ring of five at height 1/sqrt(5)
// starting at azimuth 0 and a ring of five below it turned by 36 degrees.
std::vector<Vector3> icosahedronVertices()
{
    std::vector<Vector3> v{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
    const double h = 1.0 / std::sqrt(5.0), r = 2.0 / std::sqrt(5.0);
    for (int k = 0; k < 5; ++k)
    {
        const double a = 2.0 * kPi * k / 5.0, b = a + kPi / 5.0;
        v.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(h)});
        v.push_back({float(r * std::cos(b)), float(r * std::sin(b)), float(-h)});
    }
    return v;
}

struct GeodesicCase
{
    SpeakerConfiguration type;
    int count;
    double nearestDegrees; // the closest pair of the sphere
};

TEST(SpeakerConfigurator, GeodesicSpheres)
{
    const GeodesicCase cases[] = {
        // Frequency 2: half an icosahedron edge (63.435 degrees) seen from the centre, 31.7175 degrees;
        // frequency 4: half of that again, 15.8587 degrees, at the shortest of the split edges.
        {SpeakerConfiguration::Points42, 42, 31.7175},
        {SpeakerConfiguration::Points162, 162, 15.8587},
    };
    const std::vector<Vector3> icosahedron = icosahedronVertices();
    std::vector<Vector3> previous;
    for (const GeodesicCase& c : cases)
    {
        SpeakerConfigurator configurator(c.type);
        const auto& points = configurator.getPoints();
        ASSERT_EQ(static_cast<int>(points.size()), c.count);

        // Unit length, distinct, centrally symmetric, and holding the icosahedron's vertices (and, for 162,
        // every point of the 42-point sphere).
        double nearest = 180.0;
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            EXPECT_NEAR(QLN::length(points[i]), 1.0, 1e-6);
            EXPECT_TRUE(contains(points, -points[i].x, -points[i].y, -points[i].z)) << i;
            int neighbours = 0;
            double own = 180.0;
            for (std::size_t j = 0; j < points.size(); ++j)
                if (j != i)
                    own = std::min(own, angleDegrees(points[i], points[j]));
            for (std::size_t j = 0; j < points.size(); ++j)
                if (j != i && angleDegrees(points[i], points[j]) < own + 1e-3)
                    ++neighbours;
            EXPECT_GT(own, 1.0) << "duplicate point " << i;
            nearest = std::min(nearest, own);
            if (c.type == SpeakerConfiguration::Points42)
            {
                // On the 42-point sphere every point's nearest neighbours are at the one half-edge angle:
                // five of them around an icosahedron vertex, two (the edge's ends) around a midpoint.
                EXPECT_NEAR(own, c.nearestDegrees, 1e-3) << i;
                const bool vertex = contains(icosahedron, points[i].x, points[i].y, points[i].z);
                EXPECT_EQ(neighbours, vertex ? 5 : 2) << i;
            }
            else
            {
                // Splitting again halves the angles, distorted by the projection by at most a few percent.
                EXPECT_GE(own, c.nearestDegrees - 1e-3);
                EXPECT_LT(own, 16.5);
            }
        }
        EXPECT_NEAR(nearest, c.nearestDegrees, 1e-3);
        EXPECT_NEAR(std::round(nearest * 10.0) / 10.0, c.type == SpeakerConfiguration::Points42 ? 31.7 : 15.9,
                    1e-9);
        for (const Vector3& v : icosahedron)
            EXPECT_TRUE(contains(points, v.x, v.y, v.z)) << v.x << " " << v.y << " " << v.z;
        for (const Vector3& v : previous)
            EXPECT_TRUE(contains(points, v.x, v.y, v.z));
        previous = points;

        EXPECT_EQ(points[0], (Vector3{0.0f, 0.0f, 1.0f}));
    }

    // The 42-point sphere begins with the top and the five edge midpoints around it.
    SpeakerConfigurator points42(SpeakerConfiguration::Points42);
    std::vector<Vector3> firstSix(points42.getPoints().begin(), points42.getPoints().begin() + 6);
    for (int i = 1; i < 6; ++i)
        EXPECT_NEAR(firstSix[static_cast<std::size_t>(i)].z, 0.8507, 1e-4);
    EXPECT_TRUE(contains(firstSix, 0.5257, 0.0, 0.8507, 1e-4));
    // The midpoint of the edge from the top to the vertex at azimuth 0, computed directly.
    const double h = 1.0 / std::sqrt(5.0), r = 2.0 / std::sqrt(5.0);
    const double len = std::sqrt(r * r / 4.0 + (1.0 + h) * (1.0 + h) / 4.0);
    EXPECT_TRUE(contains(firstSix, r / 2.0 / len, 0.0, (1.0 + h) / 2.0 / len, 1e-6));
}

} // namespace
