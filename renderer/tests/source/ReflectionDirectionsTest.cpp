// The directions of image sources computed several at a time must be relativePolarPosition()'s, bit for
// bit, for ordinary positions and for the arguments the arctangent treats apart: zero coordinates (straight
// ahead, behind, above), huge and tiny ratios, infinities and NaN.

#include "source/ReflectionDirections.h"
#include "dsp/DspOps.h"
#include "geometry/QLQuat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace QLN;

namespace
{

constexpr double kPi = 3.14159265358979323846;

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

class ReflectionDirectionsTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (!GetParam() && DspOps::hasAvx2() == 0)
            GTEST_SKIP() << "no AVX2 on this processor";
        if (GetParam())
            directions.forceNarrow();
    }

    /** Checks every record of list against relativePolarPosition(); returns the number of mismatches. */
    int mismatches(const std::vector<Reflection>& list, const Vector3& listener, const QLQuat& rotation)
    {
        std::vector<Aed> out(list.size());
        directions.compute(list.data(), static_cast<int>(list.size()), listener, rotation, out.data());
        int bad = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const Aed e = relativePolarPosition(list[i].position, listener, rotation);
            const Aed& g = out[i];
            if (sameBits(g.azimuth, e.azimuth) && sameBits(g.elevation, e.elevation) &&
                sameBits(g.distance, e.distance))
                continue;
            if (++bad <= 5)
                ADD_FAILURE() << "position (" << list[i].position.x << ", " << list[i].position.y << ", "
                              << list[i].position.z << "): " << g.azimuth << ", " << g.elevation << ", "
                              << g.distance << " instead of " << e.azimuth << ", " << e.elevation << ", "
                              << e.distance;
        }
        return bad;
    }

    ReflectionDirections directions;
};

TEST_P(ReflectionDirectionsTest, RandomPositionsAroundATurnedListener)
{
    std::mt19937 random(1217);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    struct Case
    {
        Vector3 listener;
        QLQuat rotation;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, QLQuat{}},
        {{0.7f, -0.2f, 0.4f}, QLQuat::fromEuler(0.1f, 0.6f, 0.0f)},
        {{-3.0f, 1.5f, 20.0f}, QLQuat::fromEuler(-2.5f, 0.3f, 1.1f)},
    };
    for (const Case& c : cases)
    {
        // Lengths that are no multiple of the lane width, so the last group is partly used.
        std::vector<Reflection> list(20003);
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            Vector3 p{unit(random) * 40.0f, unit(random) * 40.0f, unit(random) * 40.0f};
            if (i % 4 == 1) // coordinates of very different sizes: every reduction of the arctangent
                p = {std::ldexp(p.x, exponent(random)), std::ldexp(p.y, exponent(random)),
                     std::ldexp(p.z, exponent(random))};
            list[i].position = p;
        }
        EXPECT_EQ(mismatches(list, c.listener, c.rotation), 0);
    }
}

TEST_P(ReflectionDirectionsTest, ArgumentsTheArctangentTreatsApart)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const Vector3 positions[] = {
        {0.0f, 0.0f, 1.0f},
        {0.0f, 0.0f, -1.0f},
        {-0.0f, 0.0f, -1.0f},
        {0.0f, 2.0f, 0.0f},
        {0.0f, -2.0f, 0.0f},
        {0.0f, 0.0f, 0.0f},
        {1.0f, 0.0f, 1.0f},
        {3.0f, 1.0f, 1.0f},
        {1e30f, 1.0f, 1e-30f},
        {1e-30f, 1.0f, -1e30f},
        {tiny, 0.5f, -1.0f},
        {inf, 0.0f, 1.0f},
        {1.0f, nan, 1.0f},
        {-inf, inf, -inf},
        {5.0f, 5.0f, 5.0f},
        {-2.0f, 0.1f, -2.0f},
        {1e20f, -1e-20f, 1e-19f},
        // Ratios at the library's limits of 2^60 and, behind, 2^-60.
        {0x1p60f, 0.0f, 1.0f},
        {0x1.fffffep60f, 0.0f, 1.0f},
        {0x1p61f, 0.0f, 1.0f},
        {1.0f, 0.0f, -0x1p60f},
        {1.0f, 0.0f, -0x1.fffffep60f},
        {1.0f, 0.0f, -0x1p61f},
        {0x1p-20f, 0.0f, 0x1p40f},
    };
    std::vector<Reflection> list;
    for (const Vector3& p : positions)
    {
        Reflection r;
        r.position = p;
        list.push_back(r);
    }
    EXPECT_EQ(mismatches(list, {}, QLQuat{}), 0);
    EXPECT_EQ(mismatches(list, {0.0f, 0.0f, 0.0f}, QLQuat::fromEuler(0.0f, 3.14159265f, 0.0f)), 0);
}

/** The ambiX gains (ACN, SN3D, no Condon-Shortley phase) of azimuth phi (radians, counterclockwise from
    ahead, seen from above) and elevation theta, by the usual trigonometric formulas, in double precision. */
std::array<double, 16> ambixReference(double phi, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const double r3 = std::sqrt(3.0), r15 = std::sqrt(15.0), r58 = std::sqrt(5.0 / 8.0),
                 r38 = std::sqrt(3.0 / 8.0);
    return {1.0,
            std::sin(phi) * c,
            s,
            std::cos(phi) * c,
            r3 / 2.0 * std::sin(2.0 * phi) * c * c,
            r3 / 2.0 * std::sin(phi) * std::sin(2.0 * theta),
            (3.0 * s * s - 1.0) / 2.0,
            r3 / 2.0 * std::cos(phi) * std::sin(2.0 * theta),
            r3 / 2.0 * std::cos(2.0 * phi) * c * c,
            r58 * std::sin(3.0 * phi) * c * c * c,
            r15 / 2.0 * std::sin(2.0 * phi) * s * c * c,
            r38 * std::sin(phi) * c * (5.0 * s * s - 1.0),
            s * (5.0 * s * s - 3.0) / 2.0,
            r38 * std::cos(phi) * c * (5.0 * s * s - 1.0),
            r15 / 2.0 * std::cos(2.0 * phi) * s * c * c,
            r58 * std::cos(3.0 * phi) * c * c * c};
}

// Largest difference allowed between the gains and the double-precision reference: 16 float steps at 1
// (the gains are at most 1 in size; the polynomials round a handful of times).
constexpr double kGainTolerance = 1e-6;

TEST_P(ReflectionDirectionsTest, AmbixGainsAreTheRealSphericalHarmonicsOfTheDirection)
{
    // Directions on a grid that holds ahead, behind, both sides, the poles and the seam at +-180 degrees,
    // at several distances, then random ones. The listener at the origin, unturned: the offset is the
    // position exactly, and the reference takes its angles from it in double precision.
    std::vector<Reflection> list;
    const float distances[] = {1.0f, 0.013f, 37.5f, 4096.0f};
    const double azimuths[] = {0.0,     30.0,  45.0,     90.0,   135.0, 179.0,
                               179.999, 180.0, -179.999, -179.0, -90.0, -45.0};
    const double elevations[] = {-90.0, -89.99, -60.0, -10.0, 0.0, 0.001, 35.26, 80.0, 89.99, 90.0};
    for (const float d : distances)
        for (const double az : azimuths)
            for (const double el : elevations)
            {
                const double a = az * kPi / 180.0, e = el * kPi / 180.0;
                Reflection r;
                r.position = {static_cast<float>(d * std::cos(e) * std::sin(a)),
                              static_cast<float>(d * std::sin(e)),
                              static_cast<float>(d * std::cos(e) * std::cos(a))};
                list.push_back(r);
            }
    // Exactly on the axes, and exactly behind with both signs of zero.
    for (const Vector3& p :
         {Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, -3.0f, 0.0f}, Vector3{0.0f, 0.0f, -2.0f},
          Vector3{-0.0f, 0.0f, -2.0f}, Vector3{5.0f, 0.0f, 0.0f}, Vector3{-5.0f, 0.0f, 0.0f}})
    {
        Reflection r;
        r.position = p;
        list.push_back(r);
    }
    std::mt19937 random(38);
    std::uniform_real_distribution<float> spread(-30.0f, 30.0f);
    for (int i = 0; i < 5001; ++i)
    {
        Reflection r;
        r.position = {spread(random), spread(random), spread(random)};
        list.push_back(r);
    }

    std::vector<Aed> out(list.size());
    std::vector<AmbixDirection> unit(list.size());
    directions.compute(list.data(), static_cast<int>(list.size()), {}, QLQuat{}, out.data(), unit.data());
    double worst = 0.0;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        // Engine: x to the right, y up, z ahead; ambiX: X ahead, Y to the left, Z up.
        const double x = list[i].position.x, y = list[i].position.y, z = list[i].position.z;
        const auto expected = ambixReference(std::atan2(-x, z), std::atan2(y, std::hypot(x, z)));
        const AmbixGains gains = AmbixGains::of(unit[i]);
        for (int c = 0; c < AmbixGains::kCount; ++c)
        {
            const double error = std::abs(gains.acn[c] - expected[static_cast<std::size_t>(c)]);
            worst = std::max(worst, error);
            ASSERT_LE(error, kGainTolerance) << "position (" << x << ", " << y << ", " << z << "), ACN " << c;
        }
        // The directions themselves are unchanged by asking for the unit vectors.
        const Aed e = relativePolarPosition(list[i].position, {}, QLQuat{});
        ASSERT_TRUE(sameBits(out[i].azimuth, e.azimuth) && sameBits(out[i].elevation, e.elevation) &&
                    sameBits(out[i].distance, e.distance));
    }
    std::ostringstream text;
    text << std::scientific << std::setprecision(3) << worst;
    RecordProperty("worstGainError", text.str());
}

TEST_P(ReflectionDirectionsTest, AmbixGainsFollowTheListenersTurn)
{
    // A turned, displaced listener: the gains are those of the azimuth and elevation computed for the same
    // records (which the other tests hold to relativePolarPosition()); the tolerance also covers those
    // angles' own rounding to float degrees.
    std::mt19937 random(1238);
    std::uniform_real_distribution<float> spread(-20.0f, 20.0f);
    std::vector<Reflection> list(997);
    for (auto& r : list)
        r.position = {spread(random), spread(random), spread(random)};
    const Vector3 listener{0.7f, -0.2f, 0.4f};
    const QLQuat rotation = QLQuat::fromEuler(-2.5f, 0.3f, 1.1f);
    std::vector<Aed> out(list.size());
    std::vector<AmbixDirection> unit(list.size());
    directions.compute(list.data(), static_cast<int>(list.size()), listener, rotation, out.data(),
                       unit.data());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        // The engine's azimuth is positive to the right, ambiX's to the left.
        const auto expected = ambixReference(-out[i].azimuth * kPi / 180.0, out[i].elevation * kPi / 180.0);
        const AmbixGains gains = AmbixGains::of(unit[i]);
        for (int c = 0; c < AmbixGains::kCount; ++c)
            ASSERT_NEAR(gains.acn[c], expected[static_cast<std::size_t>(c)], 1e-5) << i << " ACN " << c;
    }
}

TEST_P(ReflectionDirectionsTest, UnitVectorsAloneEqualThoseWithTheAngles)
{
    // A turned, displaced listener, records at ordinary distances, at the listener, far beyond the unit
    // vectors' range and nowhere, and counts that do and do not fill the lanes: the distances and unit
    // vectors without the angles are the same bits as with them, and the angles are left 0.
    std::mt19937 random(77);
    std::uniform_real_distribution<float> spread(-25.0f, 25.0f);
    const Vector3 listener{0.7f, -0.2f, 0.4f};
    std::vector<Reflection> list(70);
    for (auto& r : list)
        r.position = {spread(random), spread(random), spread(random)};
    list[3].position = listener;
    list[11].position = {3e30f, 1.0f, -2.0f};
    list[12].position = {std::numeric_limits<float>::infinity(), 0.0f, 1.0f};
    list[13].position = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f};
    const QLQuat rotation = QLQuat::fromEuler(0.4f, -1.2f, 2.0f);
    for (const int count : {1, 3, 9, 70})
    {
        std::vector<Aed> withAngles(list.size()), alone(list.size());
        std::vector<AmbixDirection> unitA(list.size()), unitB(list.size());
        directions.compute(list.data(), count, listener, rotation, withAngles.data(), unitA.data());
        directions.computeUnit(list.data(), count, listener, rotation, alone.data(), unitB.data());
        for (int i = 0; i < count; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            EXPECT_TRUE(sameBits(alone[k].distance, withAngles[k].distance)) << count << " " << i;
            EXPECT_TRUE(sameBits(unitA[k].x, unitB[k].x) && sameBits(unitA[k].y, unitB[k].y) &&
                        sameBits(unitA[k].z, unitB[k].z))
                << count << " " << i;
            EXPECT_EQ(alone[k].azimuth, 0.0f);
            EXPECT_EQ(alone[k].elevation, 0.0f);
        }
    }
}

TEST_P(ReflectionDirectionsTest, GainRowsAreTheGainsOfTheUnitVectors)
{
    // The distances and the ambiX gains, a row per harmonic: the same bits as computeUnit()'s distances
    // and AmbixGains::of() of its unit vectors, for counts that do and do not fill the lanes, and nothing
    // written past the last whole group of lanes.
    std::mt19937 random(78);
    std::uniform_real_distribution<float> spread(-25.0f, 25.0f);
    const Vector3 listener{-1.5f, 0.3f, 2.0f};
    std::vector<Reflection> list(70);
    for (auto& r : list)
        r.position = {spread(random), spread(random), spread(random)};
    list[5].position = {0.0f, 0.0f, 9.0f}; // on an axis: exact zeros in the products
    const QLQuat rotation = QLQuat::fromEuler(-0.3f, 0.9f, 1.1f);
    constexpr std::size_t kRow = 88;
    constexpr float kUntouched = -12345.0f;
    for (const int count : {1, 3, 9, 70})
    {
        std::vector<float> storage(AmbixGains::kCount * kRow, kUntouched);
        float* rows[AmbixGains::kCount];
        for (int c = 0; c < AmbixGains::kCount; ++c)
            rows[c] = storage.data() + static_cast<std::size_t>(c) * kRow;
        std::vector<float> distance(kRow, kUntouched);
        std::vector<Aed> plain(list.size());
        std::vector<AmbixDirection> unit(list.size());
        directions.computeGains(list.data(), count, listener, rotation, distance.data(), rows);
        directions.computeUnit(list.data(), count, listener, rotation, plain.data(), unit.data());
        const int written = (count + ReflectionDirections::kLanes - 1) / ReflectionDirections::kLanes *
                            ReflectionDirections::kLanes;
        for (int i = 0; i < count; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            EXPECT_TRUE(sameBits(distance[k], plain[k].distance)) << count << " " << i;
            const AmbixGains gains = AmbixGains::of(unit[k]);
            for (int c = 0; c < AmbixGains::kCount; ++c)
                EXPECT_TRUE(sameBits(rows[c][i], gains.acn[c]))
                    << "count " << count << ", record " << i << ", ACN " << c << ": " << rows[c][i]
                    << " instead of " << gains.acn[c];
        }
        for (std::size_t i = static_cast<std::size_t>(written); i < kRow; ++i)
        {
            EXPECT_EQ(distance[i], kUntouched) << count << " " << i;
            for (int c = 0; c < AmbixGains::kCount; ++c)
                EXPECT_EQ(rows[c][i], kUntouched) << count << " " << c << " " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, ReflectionDirectionsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Sse") : std::string("Avx"); });

} // namespace
