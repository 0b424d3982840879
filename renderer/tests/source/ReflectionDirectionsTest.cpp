// The directions of image sources computed several at a time must be relativePolarPosition()'s, bit for
// bit, for ordinary positions and for the arguments the arctangent treats apart: zero coordinates (straight
// ahead, behind, above), huge and tiny ratios, infinities and NaN.

#include "source/ReflectionDirections.h"
#include "dsp/DspOps.h"
#include "geometry/QLQuat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace QLN;

namespace
{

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

INSTANTIATE_TEST_SUITE_P(Widths, ReflectionDirectionsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Sse") : std::string("Avx"); });

} // namespace
