/*
 * Checks an ambisonic panner against gains worked out independently in double precision. A test
 * sets a direction, and at times a spread, then feeds a constant 1 through the panner so that the
 * settled output is the channel gain itself, and compares it with the closed-form harmonics times
 * the weight of their order. Gains ramp across the block after a change, so tests that want steady
 * values first render past that ramp. The rest covers the ramp, non-finite parameters, unknown
 * formats, and buffers that serve as both input and output, including a bit-exact comparison of
 * the adding path with the writing one.
 */
#include "panners/AmbiPanner.h"
#include "support/PannerReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using QLN::AmbiPanner;
using QLN::AmbisonicsFormat;
namespace ref = PannerReference;

// ambiX (ACN, SN3D, no Condon-Shortley phase) up to third order; phi counter-clockwise (positive to the
// left), e the elevation, both in radians.
std::array<double, 16> ambix(double phi, double e)
{
    // The list below is in ACN order, so a channel number indexes it directly. For a source
    // straight to the left, phi = 90 degrees and e = 0, entry 1 is 1 and entries 2 and 3 are 0.
    const double s = std::sin(e), c = std::cos(e);
    const double h3 = std::sqrt(3.0) / 2.0;
    return {1.0,
            std::sin(phi) * c,
            s,
            std::cos(phi) * c,
            h3 * std::sin(2 * phi) * c * c,
            h3 * std::sin(phi) * std::sin(2 * e),
            (3 * s * s - 1) / 2,
            h3 * std::cos(phi) * std::sin(2 * e),
            h3 * std::cos(2 * phi) * c * c,
            std::sqrt(5.0 / 8.0) * std::sin(3 * phi) * c * c * c,
            std::sqrt(15.0) / 2 * std::sin(2 * phi) * s * c * c,
            std::sqrt(3.0 / 8.0) * std::sin(phi) * c * (5 * s * s - 1),
            s * (5 * s * s - 3) / 2,
            std::sqrt(3.0 / 8.0) * std::cos(phi) * c * (5 * s * s - 1),
            std::sqrt(15.0) / 2 * std::cos(2 * phi) * s * c * c,
            std::sqrt(5.0 / 8.0) * std::cos(3 * phi) * c * c * c};
}

// The channel gains a source at (azimuth, elevation) in degrees (engine frame: azimuth positive to the
// right) should get in each format, and the ambisonic order of each channel.
std::vector<double> expectedGains(int format, double azimuth, double elevation,
                                  std::vector<int>* orders = nullptr)
{
    // An unknown format adds nothing to either list, which matches a panner that has no output
    // channels.
    const double e = ref::radians(elevation);
    std::vector<double> g;
    std::vector<int> l;
    if (format == 0 || format == 1)
    {
        // Hybrid: azimuth measured from the side (90 degrees minus the source azimuth), channels W, (1, 1),
        // (1, -1), (1, 0), (2, 2), (2, -2), (2, 1), (2, -1) with the hybrid weights.
        const double phi = ref::radians(90.0 - azimuth);
        // About 0.4886, used for W as well as for the first-order channels. With azimuth 90 and
        // elevation 0, phi is 0 and channel 1 gets the whole 0.4886; with azimuth 0, phi is 90
        // degrees and channel 2 gets it instead.
        const double n1 = std::sqrt(3.0 / (4.0 * ref::kPi));
        // About 0.1821. The factor 3 of the terms below brings the (2, 2) pair to a peak of 0.546
        // and, since n21 is twice as large, multiplies s * c of the (2, 1) pair by 1.093.
        const double n22 = std::sqrt(15.0 / (4.0 * ref::kPi)) / 6.0;
        const double n21 = 2.0 * n22;
        const double s = std::sin(e), c = std::cos(e);
        g = {n1, n1 * c * std::cos(phi), n1 * c * std::sin(phi), n1 * s};
        l = {0, 1, 1, 1};
        // Format 1 is format 0 with four second-order channels appended. There is no (2, 0)
        // channel, hence eight channels and not nine.
        if (format == 1)
        {
            g.insert(g.end(), {n22 * 3 * c * c * std::cos(2 * phi), n22 * 3 * c * c * std::sin(2 * phi),
                               n21 * 3 * s * c * std::cos(phi), n21 * 3 * s * c * std::sin(phi)});
            l.insert(l.end(), {2, 2, 2, 2});
        }
    }
    else
    {
        // The sign flips because the engine counts azimuth to the right and ambiX to the left:
        // azimuth 90 becomes phi = -90 degrees, so Y is -1.
        const auto a = ambix(ref::radians(-azimuth), e);
        std::vector<std::pair<int, double>> channels; // ACN and weight over SN3D
        // About 1.1547. It cancels the sqrt(3) / 2 inside the second-order terms other than ACN 6,
        // so those channels peak at 1.
        const double w = 2.0 / std::sqrt(3.0);
        switch (format)
        {
        // FuMa order W, X, Y, Z, which is ACN 0, 3, 1, 2, with W lowered to 0.7071.
        case 2:
            channels = {{0, 1 / std::sqrt(2.0)}, {3, 1}, {1, 1}, {2, 1}};
            break;
        // The first four channels are those of format 2; the second-order ones follow as ACN 6, 7,
        // 5, 8, 4. The order of this list is the channel order that the test demands.
        case 3:
            channels = {
                {0, 1 / std::sqrt(2.0)}, {3, 1}, {1, 1}, {2, 1}, {6, 1}, {7, w}, {5, w}, {8, w}, {4, w}};
            break;
        case 4:
            channels = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
            break;
        case 5:
            for (int i = 0; i < 9; ++i)
                channels.push_back({i, 1});
            break;
        // Second order without ACN 6, so from the seventh channel on the index is one below the
        // ACN.
        case 6:
            channels = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {7, 1}, {8, 1}};
            break;
        case 7:
            for (int i = 0; i < 16; ++i)
                channels.push_back({i, 1});
            break;
        default:
            break;
        }
        for (const auto& [acn, weight] : channels)
        {
            g.push_back(a[static_cast<std::size_t>(acn)] * weight);
            // Order n covers ACN n * n to n * n + 2 * n, so the root rounded down gives it: 4 to 8
            // yield 2, 9 to 15 yield 3.
            l.push_back(static_cast<int>(std::floor(std::sqrt(static_cast<double>(acn)))));
        }
    }
    if (orders != nullptr)
        *orders = l;
    return g;
}

// Weight of an order at a given spread. Spread 0 leaves each order at 1; spread 0.5 gives 1.15,
// 0.825, 0.5 and 0.175 for orders 0 to 3. A negative result is cut to 0, but the spread itself is
// not clamped, so 2 gives order 0 a weight of 1.6.
double orderWeight(double spread, int order)
{
    return std::max(0.0, (2 - order) * 0.65 * spread + (1 - spread));
}

// The gains of a block after the one that ramped to the direction: the panner's output for a constant 1.
std::vector<float> settledGains(AmbiPanner& panner)
{
    // Two blocks of 64: the first takes up the ramp, the second holds the gains. The call moves
    // the panner on, so tests also use it just to finish a ramp and drop the result.
    const auto out = ref::render(panner, std::vector<float>(128, 1.0f), 64);
    std::vector<float> g;
    for (const auto& channel : out)
    {
        // Exact equality, because a settled gain must not drift within the block. A NaN gain fails
        // here too, as it never equals itself.
        EXPECT_EQ(channel[64], channel.back());
        g.push_back(channel.back());
    }
    return g;
}

TEST(AmbiPanner, ChannelCountsOfTheFormats)
{
    // -1 and 8 lie just outside the known formats and must give no channels.
    const std::pair<int, int> cases[] = {{0, 4}, {1, 8}, {2, 4},  {3, 9},  {4, 4},
                                         {5, 9}, {6, 8}, {7, 16}, {-1, 0}, {8, 0}};
    for (const auto& [format, channels] : cases)
        EXPECT_EQ(
            AmbiPanner(48000.0f, 64, false, static_cast<AmbisonicsFormat>(format)).getNumOutputChannels(),
            channels)
            << format;
}

TEST(AmbiPanner, GainsAreTheHarmonicsOfTheDirectionInEveryFormat)
{
    for (int format = 0; format <= 7; ++format)
    {
        AmbiPanner panner(48000.0f, 64, false, static_cast<AmbisonicsFormat>(format));
        // The grid includes both poles and both ends of the azimuth circle. One panner serves the
        // whole grid, so each direction is reached by a ramp from the one before it.
        for (int elevation = -90; elevation <= 90; elevation += 15)
            for (int azimuth = -180; azimuth <= 180; azimuth += 15)
            {
                panner.setDirection(static_cast<float>(azimuth), static_cast<float>(elevation));
                const auto gains = settledGains(panner);
                const auto expected = expectedGains(format, azimuth, elevation);
                // Must hold before the loop, which indexes expected by the panner's channel count.
                ASSERT_EQ(gains.size(), expected.size());
                for (std::size_t c = 0; c < gains.size(); ++c)
                    ASSERT_NEAR(gains[c], expected[c], 2e-6) << "format " << format << " az " << azimuth
                                                             << " el " << elevation << " channel " << c;
            }
    }
}

TEST(AmbiPanner, SourceOnTheRightHasNegativeY)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixFirstOrder);
    panner.setDirection(90.0f, 0.0f);
    const auto g = settledGains(panner);
    EXPECT_NEAR(g[0], 1.0f, 1e-6);
    EXPECT_NEAR(g[1], -1.0f, 1e-6);
    EXPECT_NEAR(g[2], 0.0f, 1e-6);
    EXPECT_NEAR(g[3], 0.0f, 1e-6);
}

TEST(AmbiPanner, FirstOrderPointsBackAtTheSource)
{
    // The direction read from W, X, Y, Z (ambiX azimuth positive to the left, so it is minus the engine's)
    // is the one the source was placed at.
    for (int format : {2, 4, 5, 7})
    {
        AmbiPanner panner(48000.0f, 64, false, static_cast<AmbisonicsFormat>(format));
        const bool fuma = format == 2;
        // Stops short of the poles, where x and y vanish and the azimuth could no longer be read
        // back.
        for (int elevation = -85; elevation <= 85; elevation += 5)
            for (int azimuth = -180; azimuth < 180; azimuth += 5)
            {
                panner.setDirection(static_cast<float>(azimuth), static_cast<float>(elevation));
                const auto g = settledGains(panner);
                // FuMa carries X, Y, Z in channels 1 to 3, ambiX carries Y, Z, X. W is not needed,
                // so its lower FuMa weight does not matter.
                const double x = fuma ? g[1] : g[3], y = fuma ? g[2] : g[1], z = fuma ? g[3] : g[2];
                const double foundAzimuth = std::atan2(y, x) * 180.0 / ref::kPi;
                const double foundElevation = std::atan2(z, std::hypot(x, y)) * 180.0 / ref::kPi;
                // The found azimuth is minus the engine's, so the sum should be 0. The remainder
                // folds full turns away: at azimuth -180 atan2 may answer -180, and -360 counts as
                // no error.
                const double azimuthError = std::remainder(foundAzimuth + azimuth, 360.0);
                ASSERT_LT(std::fabs(azimuthError), 1.0) << format << " " << azimuth << " " << elevation;
                ASSERT_LT(std::fabs(foundElevation - elevation), 1.0)
                    << format << " " << azimuth << " " << elevation;
            }
    }
}

TEST(AmbiPanner, SpreadWeightsEachOrder)
{
    AmbiPanner full(48000.0f, 64, false, AmbisonicsFormat::AmbixThirdOrder);
    full.setSpread(1.0f);
    // At spread 1 the weight is (2 - order) * 0.65, which is 1.3, 0.65, 0 and, for order 3, -0.65
    // cut to 0.
    EXPECT_FLOAT_EQ(full.getOrderWeight(0), 1.3f);
    EXPECT_FLOAT_EQ(full.getOrderWeight(1), 0.65f);
    EXPECT_FLOAT_EQ(full.getOrderWeight(2), 0.0f);
    EXPECT_FLOAT_EQ(full.getOrderWeight(3), 0.0f);

    for (int format : {3, 5, 7, 1})
        for (float spread : {0.0f, 1.0f, 0.5f, 0.25f, 2.0f, -0.5f})
        {
            AmbiPanner panner(48000.0f, 64, false, static_cast<AmbisonicsFormat>(format));
            panner.setDirection(-40.0f, 25.0f);
            panner.setSpread(spread);
            std::vector<int> orders;
            const auto expected = expectedGains(format, -40.0, 25.0, &orders);
            const auto gains = settledGains(panner);
            for (std::size_t c = 0; c < gains.size(); ++c)
                EXPECT_NEAR(gains[c], expected[c] * orderWeight(spread, orders[c]), 2e-6)
                    << "format " << format << " spread " << spread << " channel " << c;
        }
}

TEST(AmbiPanner, ExtremeSpreadsStayFinite)
{
    // In float, 1.3 * FLT_MAX overflows, and an infinite spread turns the order 0 formula into
    // infinity minus infinity, which is NaN. Neither may reach the output.
    const float values[] = {1e38f,
                            -1e38f,
                            FLT_MAX,
                            -FLT_MAX,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float spread : values)
    {
        AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixThirdOrder);
        panner.setDirection(10.0f, 10.0f);
        panner.setSpread(spread);
        const auto out = ref::render(panner, ref::whiteNoise(256, 5), 64);
        EXPECT_TRUE(ref::allFinite(out)) << spread;
    }
    // A spread that is not a number is ignored: the spread set before stays.
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixSecondOrder);
    panner.setSpread(1.0f);
    panner.setSpread(std::numeric_limits<float>::quiet_NaN());
    // 1.3 belongs to spread 1; had the NaN reset the spread to 0, the weight would be 1.
    EXPECT_FLOAT_EQ(panner.getOrderWeight(0), 1.3f);
}

TEST(AmbiPanner, NewDirectionRampsLinearlyFromTheLastGains)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixSecondOrder);
    panner.setDirection(70.0f, -10.0f);
    const auto before = settledGains(panner);
    panner.setDirection(-120.0f, 35.0f);
    // Direction and spread change before the same block, so one ramp has to carry both.
    panner.setSpread(0.3f);
    std::vector<int> orders;
    const auto target = expectedGains(5, -120.0, 35.0, &orders);
    const auto noise = ref::whiteNoise(50, 11);
    const auto out = ref::render(panner, noise, 50);
    for (std::size_t c = 0; c < out.size(); ++c)
    {
        const double to = target[c] * orderWeight(0.3, orders[c]);
        // The ramp spans the 50 samples passed, not the maximum of 64. Sample 0 still has the old
        // gain, sample 25 is halfway, and sample 49 is one step short, so the target is reached on
        // the first sample of the next block.
        for (int i = 0; i < 50; ++i)
            ASSERT_NEAR(out[c][i], noise[i] * (before[c] + (to - before[c]) * i / 50.0), 1e-6)
                << c << " " << i;
    }
    // The next block holds the target.
    const auto after = settledGains(panner);
    for (std::size_t c = 0; c < after.size(); ++c)
        EXPECT_NEAR(after[c], target[c] * orderWeight(0.3, orders[c]), 2e-6);
}

TEST(AmbiPanner, FirstBlockRampsUpFromSilence)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixFirstOrder);
    panner.setDirection(30.0f, 0.0f);
    const auto expected = expectedGains(4, 30.0, 0.0);
    // With no earlier block the ramp starts from gain 0: sample 0 is silent and sample 20 has half
    // the gain.
    const auto out = ref::render(panner, std::vector<float>(40, 1.0f), 40);
    for (std::size_t c = 0; c < out.size(); ++c)
        for (int i = 0; i < 40; ++i)
            EXPECT_NEAR(out[c][i], expected[c] * i / 40.0, 1e-6);
}

TEST(AmbiPanner, NonFiniteAnglesKeepThePreviousOnes)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixThirdOrder);
    panner.setDirection(50.0f, 20.0f);
    settledGains(panner);
    panner.setDirection(std::numeric_limits<float>::quiet_NaN(), -30.0f); // elevation taken, azimuth kept
    auto gains = settledGains(panner);
    auto expected = expectedGains(7, 50.0, -30.0);
    for (std::size_t c = 0; c < gains.size(); ++c)
        EXPECT_NEAR(gains[c], expected[c], 2e-6);
    // Both angles are rejected, so the expected gains remain those of azimuth 50 and elevation
    // -30.
    panner.setDirection(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    gains = settledGains(panner);
    for (std::size_t c = 0; c < gains.size(); ++c)
        EXPECT_NEAR(gains[c], expected[c], 2e-6);
    panner.setDirection(1e30f, -1e30f); // finite but absurd: still finite gains
    EXPECT_TRUE(ref::allFinite({settledGains(panner)}));
}

TEST(AmbiPanner, UnknownFormatGivesAPannerWithoutOutputs)
{
    for (int format : {-1, 8, 100})
    {
        AmbiPanner panner(48000.0f, 64, false, static_cast<AmbisonicsFormat>(format));
        QLN::AudioBuffer<float> in(64, 1), out(64, 2);
        // A marker value: process must report success and yet leave the output as it was.
        out.channels[0][0] = 5.0f;
        panner.setDirection(10.0f, 10.0f);
        EXPECT_EQ(panner.process(in, out, 64, 0), 0);
        EXPECT_EQ(out.channels[0][0], 5.0f);
    }
}

TEST(AmbiPanner, InputThatIsAlsoAnOutputChannelIsReadBeforeItIsOverwritten)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixFirstOrder);
    panner.setDirection(-60.0f, 30.0f);
    // Finishes the ramp, so that the block below is a plain product of noise and gain.
    settledGains(panner);
    QLN::AudioBuffer<float> out(64, 4);
    const auto noise = ref::whiteNoise(64, 2);
    // With the same noise in all four channels, a channel overwritten before the input was fully
    // read shows up as a wrong product in the channels computed after it.
    for (int c = 0; c < 4; ++c)
        std::copy(noise.begin(), noise.end(), out.channels[c]);
    ASSERT_EQ(panner.process(out, out, 64, 0), 0);
    const auto expected = expectedGains(4, -60.0, 30.0);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(out.channels[c][i],
                        noise[static_cast<std::size_t>(i)] * expected[static_cast<std::size_t>(c)], 1e-6);
}

TEST(AmbiPanner, AddingInPlaceEqualsTheFadedBlockAddedAfterwards)
{
    // Panners driven alike, one writing its faded block that is then added to a bus, the others adding
    // into copies of that bus (eight samples at a time where the processor allows, and four): the sums
    // agree to the bit, for blocks whose length is and is not a multiple of four and eight, fades at full
    // gain and on their way in, and a direction that moves every block.
    struct Case
    {
        AmbisonicsFormat format;
        int block;
        int fadeStep; // samples the fade moves per block; its length is 4800
    };
    // 512 is a multiple of eight; 37, 13 and 130 leave 5, 5 and 2 samples over, and 1 has no full
    // group at all. The fade is complete after one step at 4800, two at 2400, five at 1000 and
    // seven at 700, all within the 12 blocks.
    for (const Case& k : {Case{AmbisonicsFormat::AmbixThirdOrder, 512, 4800},
                          Case{AmbisonicsFormat::AmbixThirdOrder, 37, 1000},
                          Case{AmbisonicsFormat::AmbixSecondOrder, 13, 2400},
                          Case{AmbisonicsFormat::AmbixFirstOrder, 1, 4800},
                          Case{AmbisonicsFormat::FumaSecondOrder, 130, 700}})
    {
        SCOPED_TRACE(k.block);
        AmbiPanner writing(48000.0f, k.block, false, k.format), adding(48000.0f, k.block, false, k.format),
            narrow(48000.0f, k.block, false, k.format);
        narrow.forceNarrow();
        // The comparison is meant for a panner that adds in place, so the test stops here if this
        // one does not.
        ASSERT_TRUE(adding.addsInPlace());
        const int channels = writing.getNumOutputChannels();
        QLN::AudioBuffer<float> in(k.block, 1), block(k.block, channels), busA(k.block, channels),
            busB(k.block, channels), busC(k.block, channels);
        for (int c = 0; c < channels; ++c)
        {
            // The three buses start from the same noise, not from silence, so an adding path that
            // overwrote its bus would be noticed.
            const auto start = ref::whiteNoise(k.block, 40 + static_cast<unsigned>(c));
            std::copy(start.begin(), start.end(), busA.channels[c]);
            std::copy(start.begin(), start.end(), busB.channels[c]);
            std::copy(start.begin(), start.end(), busC.channels[c]);
        }
        writing.startFade(true);
        adding.startFade(true);
        narrow.startFade(true);
        for (int b = 0; b < 12; ++b)
        {
            const auto x = ref::whiteNoise(k.block, 7 + static_cast<unsigned>(b));
            std::copy(x.begin(), x.end(), in.channels[0]);
            for (QLN::Panner* p : {static_cast<QLN::Panner*>(&writing), static_cast<QLN::Panner*>(&adding),
                                   static_cast<QLN::Panner*>(&narrow)})
            {
                // Azimuth runs from -170 to 171 and elevation from 40 to -37 over the 12 blocks,
                // so the gains ramp in each. All three panners get the same calls in the same
                // order; otherwise their states would part.
                p->setDirection(-170.0f + 31.0f * static_cast<float>(b),
                                40.0f - 7.0f * static_cast<float>(b));
                p->advanceFade(true, k.fadeStep);
            }
            // The block is not cleared between passes, so processFaded has to overwrite it and not
            // add to it.
            ASSERT_EQ(writing.processFaded(in, block, k.block, 0), 0);
            ASSERT_EQ(adding.processFadedAdding(in, busB, k.block, 0), 0);
            ASSERT_EQ(narrow.processFadedAdding(in, busC, k.block, 0), 0);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < k.block; ++i)
                {
                    // Here the product is rounded to float before it is added. The adding paths
                    // must round in the same two steps: a fused multiply-add rounds once and could
                    // differ in the last bit. The buses are carried over, so each block adds onto
                    // the earlier sums.
                    busA.channels[c][i] += block.channels[c][i];
                    ASSERT_EQ(busA.channels[c][i], busB.channels[c][i]) << b << " " << c << " " << i;
                    ASSERT_EQ(busA.channels[c][i], busC.channels[c][i]) << b << " " << c << " " << i;
                }
        }
    }
}

TEST(AmbiPanner, AddingRefusesAnOutputThatIsTheInput)
{
    AmbiPanner panner(48000.0f, 64, false, AmbisonicsFormat::AmbixFirstOrder);
    QLN::AudioBuffer<float> out(64, 4);
    out.channels[2][5] = 3.0f;
    // Sharing input and output, which process accepts, is refused here with -2, and the marker
    // shows that the refusal comes before that sample is touched.
    EXPECT_EQ(panner.processFadedAdding(out, out, 64, 2), -2);
    EXPECT_EQ(out.channels[2][5], 3.0f);
}

} // namespace
