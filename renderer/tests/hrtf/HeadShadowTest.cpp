/*
 * Checks the head-shadow filter against known gains and a reference shelf. The gain tests set a
 * direction on a new filter and pass it to a helper that runs silence until the coefficients
 * settle, then reads both ears' gains from an impulse. The last test settles its filter the same
 * way but compares noise sample by sample. The first test covers rejected sample rates.
 */
#include "hrtf/HeadShadow.h"
#include "support/PannerReference.h"

#include "renderer/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using QLN::HeadShadow;
namespace ref = PannerReference;

struct Gains
{
    double dc, nyquist;
};

// DC and Nyquist gains of both ears from their impulse responses, once the shelves have settled.
std::pair<Gains, Gains> measure(HeadShadow& shadow, int length)
{
    // 60 blocks of 512 make 30720 samples, more than the glide's 4800 groups of four, 19200
    // samples. Silence lets the coefficients move without putting signal into the filter.
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    for (int i = 0; i < 60; ++i) // beyond the long glide of 100 ms at 48 kHz, counted in groups of four
    {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        shadow.process(l.data(), r.data(), 512);
    }
    // Processing is in place, so these buffers go in as impulses and come out as responses. The
    // length must be at least 1 and long enough for the tail to die out, since the sums below stop
    // there.
    std::vector<float> hl(static_cast<std::size_t>(length), 0.0f), hr(static_cast<std::size_t>(length), 0.0f);
    hl[0] = hr[0] = 1.0f;
    shadow.process(hl.data(), hr.data(), length);
    auto gains = [](const std::vector<float>& h)
    {
        Gains g{0.0, 0.0};
        for (std::size_t n = 0; n < h.size(); ++n)
        {
            // The plain sum is the response at 0 Hz, the alternating sum the one at half the rate:
            // {1, 0.5, 0.25} gives 1.75 and 0.75.
            g.dc += h[n];
            g.nyquist += (n % 2 == 0 ? 1.0 : -1.0) * h[n];
        }
        return g;
    };
    return {gains(hl), gains(hr)};
}

TEST(HeadShadow, RateThatIsNotAPositiveNumberThrowsWithItsPlace)
{
    // NaN fails every ordered comparison and infinity is greater than 0, so a plain test for rate
    // <= 0 would miss both.
    for (float rate :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        try
        {
            HeadShadow shadow(rate, false);
            ADD_FAILURE() << "no exception for rate " << rate;
        }
        catch (const QLN::SampleRateException& e)
        {
            // The whole text is compared, so a change of the reported place fails here too.
            EXPECT_STREQ(e.what(), "Bad sample rate. Line: 34 at: HeadShadow");
        }
    }
}

TEST(HeadShadow, SourceOnTheRightShadowsTheLeftEar)
{
    // At azimuth 90 the far (left) ear keeps 0.1 of the highest frequencies (-20 dB), the near ear 2 (+6 dB);
    // both pass DC unchanged.
    HeadShadow shadow(48000.0f, true);
    shadow.setDirection(90.0f);
    const auto [left, right] = measure(shadow, 1024);
    EXPECT_NEAR(left.dc, 1.0, 1e-5);
    EXPECT_NEAR(right.dc, 1.0, 1e-5);
    EXPECT_NEAR(left.nyquist, 0.1, 1e-5);
    EXPECT_NEAR(right.nyquist, 2.0, 1e-5);
}

TEST(HeadShadow, GainsFollowTheShelfForManyDirectionsAndRates)
{
    for (float rate : {48000.0f, 44100.0f, 22050.0f, 8000.0f})
        for (bool glide : {true, false})
            for (float azimuth :
                 {0.0f, 30.0f, -45.0f, 90.0f, -90.0f, 135.0f, -150.0f, 180.0f, -180.0f, 500.0f})
            {
                // A new filter for each case keeps state and glide from carrying over.
                HeadShadow shadow(rate, glide);
                shadow.setDirection(azimuth);
                const auto [left, right] = measure(shadow, 2048);
                SCOPED_TRACE(::testing::Message()
                             << "rate " << rate << " az " << azimuth << " glide " << glide);
                EXPECT_NEAR(left.dc, 1.0, 1e-5);
                EXPECT_NEAR(right.dc, 1.0, 1e-5);
                EXPECT_NEAR(left.nyquist, ref::shadowAlpha(azimuth, false), 2e-5);
                EXPECT_NEAR(right.nyquist, ref::shadowAlpha(azimuth, true), 2e-5);
            }
}

TEST(HeadShadow, MatchesTheFirstOrderShelfSampleBySample)
{
    HeadShadow shadow(44100.0f, true);
    shadow.setDirection(-60.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    // The reference takes one fixed azimuth, so the glide must be over before the noise starts.
    for (int i = 0; i < 60; ++i)
    {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        shadow.process(l.data(), r.data(), 512);
    }
    const auto noise = ref::whiteNoise(1000, 7);
    std::vector<float> hl(noise), hr(noise);
    shadow.process(hl.data(), hr.data(), 1000);
    const std::vector<double> x(noise.begin(), noise.end());
    const auto yl = ref::headShadow(x, -60.0, 44100.0, false);
    const auto yr = ref::headShadow(x, -60.0, 44100.0, true);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        ASSERT_NEAR(hl[n], yl[n], 1e-5) << n;
        ASSERT_NEAR(hr[n], yr[n], 1e-5) << n;
    }
}

} // namespace
