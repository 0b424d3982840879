#include "hrtf/Itd.h"
#include "support/PannerReference.h"

#include "renderer/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using QLN::Itd;
namespace ref = PannerReference;

constexpr float kRate = 48000.0f;

struct EarResponses
{
    std::vector<float> left;
    std::vector<float> right;
};

// Impulse responses of both ears once the coefficients have settled on the direction.
EarResponses impulseResponses(Itd& itd, int length)
{
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        itd.process(l.data(), r.data(), 512);
    }
    EarResponses result{std::vector<float>(static_cast<std::size_t>(length), 0.0f),
                        std::vector<float>(static_cast<std::size_t>(length), 0.0f)};
    result.left[0] = result.right[0] = 1.0f;
    for (int offset = 0; offset < length; offset += 512)
        itd.process(result.left.data() + offset, result.right.data() + offset,
                    std::min(512, length - offset));
    return result;
}

// Group delay at DC: sum n h[n] / sum h[n].
double groupDelayAtDc(const std::vector<float>& h)
{
    double weighted = 0.0, sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        weighted += static_cast<double>(n) * h[n];
        sum += h[n];
    }
    return weighted / sum;
}

TEST(Itd, RateThatIsNotAPositiveNumberThrowsWithItsPlace)
{
    for (float rate :
         {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        try
        {
            Itd itd(rate, true);
            ADD_FAILURE() << "no exception for rate " << rate;
        }
        catch (const QLN::SampleRateException& e)
        {
            EXPECT_STREQ(e.what(), "Bad sample rate. Line: 127 at: Itd");
        }
    }
}

TEST(Itd, FarEarAtNinetyDegreesIsDelayedByTheHeadPath)
{
    // Source on the right at 48 kHz: the left ear waits (pi/2 + 1) * 48000 / 4250 = 29.04 samples, the right
    // ear (practically) not at all.
    Itd itd(kRate, true);
    itd.setDirection(90.0f, 0.0f);
    const EarResponses h = impulseResponses(itd, 16384);
    EXPECT_NEAR(groupDelayAtDc(h.left), (ref::kPi / 2 + 1) * 48000.0 / 4250.0, 0.01);
    EXPECT_NEAR(groupDelayAtDc(h.left), 29.04, 0.01);
    EXPECT_NEAR(groupDelayAtDc(h.right), 0.0, 0.01);
}

TEST(Itd, DelayOfEachEarFollowsTheSphericalHeadForManyDirections)
{
    struct Case
    {
        float azimuth, elevation;
    };
    const Case cases[] = {{0, 0},    {90, 0},  {-90, 0},  {30, 0},    {-30, 0},   {150, 0},
                          {-150, 0}, {180, 0}, {-180, 0}, {45, 45},   {-60, -30}, {120, 60},
                          {90, 90},  {0, -89}, {200, 0},  {-400, 10}, {10, 120}};
    for (bool glide : {true, false})
        for (const Case& c : cases)
        {
            Itd itd(kRate, glide);
            itd.setDirection(c.azimuth, c.elevation);
            const EarResponses h = impulseResponses(itd, 16384);
            SCOPED_TRACE(::testing::Message()
                         << "az " << c.azimuth << " el " << c.elevation << " glide " << glide);
            EXPECT_NEAR(groupDelayAtDc(h.left), ref::itdSamples(c.azimuth, c.elevation, kRate, false), 0.02);
            EXPECT_NEAR(groupDelayAtDc(h.right), ref::itdSamples(c.azimuth, c.elevation, kRate, true), 0.02);
        }
}

TEST(Itd, SourceStraightBehindGetsTheSameDelayWhicheverSignItsAzimuthHas)
{
    // +180 and -180 are one direction; behind the head the far-ear path is never longer than at the side.
    Itd plus(kRate, true), minus(kRate, true);
    plus.setDirection(180.0f, 0.0f);
    minus.setDirection(-180.0f, 0.0f);
    const EarResponses a = impulseResponses(plus, 4096);
    const EarResponses b = impulseResponses(minus, 4096);
    const double itdPlus = groupDelayAtDc(a.left) - groupDelayAtDc(a.right);
    const double itdMinus = groupDelayAtDc(b.left) - groupDelayAtDc(b.right);
    EXPECT_LT(std::fabs(itdPlus), 0.5);
    EXPECT_LT(std::fabs(itdMinus), 0.5);
    EXPECT_LE(groupDelayAtDc(a.left), (ref::kPi / 2 + 1) * 48000.0 / 4250.0 + 0.01);
}

TEST(Itd, IsAnAllPassWithUnitGainAtDc)
{
    Itd itd(kRate, true);
    itd.setDirection(-70.0f, 15.0f);
    const EarResponses h = impulseResponses(itd, 8192);
    double sumLeft = 0.0, sumRight = 0.0, energyLeft = 0.0, energyRight = 0.0;
    for (std::size_t n = 0; n < h.left.size(); ++n)
    {
        sumLeft += h.left[n];
        sumRight += h.right[n];
        energyLeft += static_cast<double>(h.left[n]) * h.left[n];
        energyRight += static_cast<double>(h.right[n]) * h.right[n];
    }
    EXPECT_NEAR(sumLeft, 1.0, 1e-4);
    EXPECT_NEAR(sumRight, 1.0, 1e-4);
    EXPECT_NEAR(energyLeft, 1.0, 1e-4); // an all-pass keeps the energy of an impulse
    EXPECT_NEAR(energyRight, 1.0, 1e-4);
}

TEST(Itd, NearEarStaysBoundedAfterALongStayAtTheSide)
{
    // At azimuth 90 the right ear's delay is 0; a delay of exactly 0 would put the all-pass pole on the unit
    // circle, the state would grow with every Nyquist-rate sample and burst out at the next direction change.
    Itd itd(kRate, true);
    itd.setDirection(90.0f, 0.0f);
    std::vector<float> l(4096), r(4096);
    for (int block = 0; block < 60; ++block)
    {
        for (int i = 0; i < 4096; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 1.0f : -1.0f;
        itd.process(l.data(), r.data(), 4096);
    }
    itd.setDirection(40.0f, 0.0f);
    float peak = 0.0f;
    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < 4096; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 1.0f : -1.0f;
        itd.process(l.data(), r.data(), 4096);
        for (float v : r)
            peak = std::max(peak, std::fabs(v));
    }
    // Gliding an all-pass whose state is large gives a transient of a few times the input (about 6 here);
    // with a pole on the unit circle the state would have grown to about 250000 by now.
    EXPECT_LT(peak, 20.0f);
}

TEST(Itd, NonFiniteDirectionIsIgnored)
{
    Itd reference(kRate, true), tested(kRate, true);
    reference.setDirection(60.0f, 10.0f);
    tested.setDirection(60.0f, 10.0f);
    tested.setDirection(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    tested.setDirection(0.0f, std::numeric_limits<float>::infinity());
    const EarResponses a = impulseResponses(reference, 2048);
    const EarResponses b = impulseResponses(tested, 2048);
    for (std::size_t n = 0; n < a.left.size(); ++n)
    {
        ASSERT_NEAR(a.left[n], b.left[n], 1e-6);
        ASSERT_NEAR(a.right[n], b.right[n], 1e-6);
    }
}

} // namespace
