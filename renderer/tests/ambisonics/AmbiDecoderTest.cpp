#include "ambisonics/AmbiDecoderImpl.h"
#include "ambisonics/SpeakerConfigurator.h"
#include "support/AmbiDecoderReference.h"
#include "testsupport/AllocationCounter.h"

#include "renderer/AmbiAnalysis.h"
#include "renderer/AmbiDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace
{

using namespace AmbiDecoderReference;
using QLN::AmbiDecoderImpl;
using QLN::AmbisonicsFormat;
using QLN::AudioBuffer;
using QLN::CoreError;
using QLN::SpeakerConfiguration;

AmbisonicsFormat fmt(int f)
{
    return static_cast<AmbisonicsFormat>(f);
}
SpeakerConfiguration cfg(int c)
{
    return static_cast<SpeakerConfiguration>(c);
}

Direction pointDirection(SpeakerConfiguration configuration, int index)
{
    const QLN::Vector3 p = QLN::SpeakerConfigurator(configuration).getPointPosition(index);
    return fromSpeakerFrame(p.x, p.y, p.z);
}

/** Fills every sample of each channel with that channel's value (a plane wave held constant). */
void fillConstant(AudioBuffer<float>& buffer, const std::vector<double>& values)
{
    for (int c = 0; c < buffer.numChannels; ++c)
        std::fill(buffer.channels[c], buffer.channels[c] + buffer.numSamples,
                  c < static_cast<int>(values.size()) ? static_cast<float>(values[std::size_t(c)]) : 0.0f);
}

double dotProduct(const std::vector<double>& a, const std::vector<double>& b, int count)
{
    double sum = 0.0;
    for (int c = 0; c < count; ++c)
        sum += a[std::size_t(c)] * b[std::size_t(c)];
    return sum;
}

constexpr int kBlock = 32;

// Plane waves and W-only input, every format to every point set: after the fade-in block each feed is
// the decoder row of the point (the harmonics written out) applied to the encoded wave.
TEST(AmbiDecoder, PlaneWavesMatchTheHarmonicsOfEveryFormatAndSet)
{
    const Direction sources[] = {{0.0, 0.0}, {30.0, 10.0}, {-100.0, -40.0}, {0.0, 90.0}, {170.0, 55.0}};
    std::vector<std::vector<Direction>> directions;
    for (int configuration = 0; configuration <= 5; ++configuration)
    {
        directions.emplace_back();
        for (int i = 0; i < QLN::speakerConfigurationPointCount(cfg(configuration)); ++i)
            directions.back().push_back(pointDirection(cfg(configuration), i));
    }
    for (int format = 0; format <= 7; ++format)
        for (int configuration = 0; configuration <= 5; ++configuration)
        {
            AmbiDecoderImpl decoder(fmt(format), cfg(configuration), kBlock);
            const int points = decoder.getNumPoints();
            const int channels = QLN::ambisonicChannelCount(fmt(format));
            AudioBuffer<float> in(kBlock, channels), out(kBlock, points);
            std::vector<std::vector<double>> rows;
            for (int i = 0; i < points; ++i)
                rows.push_back(decoderRow(format, directions[std::size_t(configuration)][std::size_t(i)]));
            for (const Direction& source : sources)
            {
                const std::vector<double> wave = harmonics(format, source);
                fillConstant(in, wave);
                decoder.process(in, out, channels, kBlock);
                ASSERT_EQ(decoder.process(in, out, channels, kBlock), CoreError::NoError);
                for (int i = 0; i < points; ++i)
                {
                    const double expected = dotProduct(rows[std::size_t(i)], wave, channels);
                    for (int k : {0, kBlock - 1})
                        ASSERT_NEAR(out.channels[i][k], expected, 2e-6)
                            << "format " << format << " set " << configuration << " point " << i;
                }
            }
        }
}

TEST(AmbiDecoder, KnownFeedsOfAFrontalWaveAndOfWAlone)
{
    // The addition theorem of the SN3D harmonics: the feed is 0.05 times the sum over the orders of
    // P_l(cos g), g the angle between point and source.
    struct Case
    {
        int format;
        int point; // of the 7-point set
        double feed;
    };
    const Case cases[] = {
        {5, 2, 0.15},      {5, 0, 0.124552},  {5, 1, 0.124552}, {5, 5, 0.025}, {5, 6, 0.025},
        {5, 3, 0.0166704}, {5, 4, 0.0166704}, {7, 2, 0.20},     {4, 2, 0.10},
    };
    for (const Case& c : cases)
    {
        AmbiDecoderImpl decoder(fmt(c.format), SpeakerConfiguration::Points7, kBlock);
        const int channels = QLN::ambisonicChannelCount(fmt(c.format));
        AudioBuffer<float> in(kBlock, channels), out(kBlock, 7);
        fillConstant(in, harmonics(c.format, {0.0, 0.0}));
        decoder.process(in, out, channels, kBlock);
        decoder.process(in, out, channels, kBlock);
        EXPECT_NEAR(out.channels[c.point][kBlock - 1], c.feed, 1e-5) << c.format << " " << c.point;
        // The largest feed is the front point's.
        for (int i = 0; i < 7; ++i)
            EXPECT_LE(out.channels[i][kBlock - 1], out.channels[2][kBlock - 1]);
    }

    // W alone at 1 gives 0.05 on every point of every ambiX format and set.
    for (int format : {4, 5, 6, 7})
        for (int configuration = 0; configuration <= 5; ++configuration)
        {
            AmbiDecoderImpl decoder(fmt(format), cfg(configuration), kBlock);
            const int channels = QLN::ambisonicChannelCount(fmt(format));
            AudioBuffer<float> in(kBlock, channels), out(kBlock, decoder.getNumPoints());
            fillConstant(in, {1.0});
            decoder.process(in, out, channels, kBlock);
            decoder.process(in, out, channels, kBlock);
            for (int i = 0; i < decoder.getNumPoints(); ++i)
                ASSERT_NEAR(out.channels[i][kBlock / 2], 0.05, 1e-7)
                    << format << " " << configuration << " " << i;
        }
}

/** Expected gains of a decoder of format to a set after rotating by q: the rows at the rotated points. */
std::vector<std::vector<double>> rotatedRows(int format, SpeakerConfiguration configuration,
                                             const std::array<double, 4>& q)
{
    QLN::SpeakerConfigurator configurator(configuration);
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < configurator.getNumPoints(); ++i)
    {
        const QLN::Vector3 p = configurator.getPointPosition(i);
        const auto r = rotate(q, {p.x, p.z, p.y});
        rows.push_back(decoderRow(format, fromWorld(r[0], r[1], r[2])));
    }
    return rows;
}

std::array<double, 4> randomQuaternion(std::mt19937& rng)
{
    std::normal_distribution<double> n;
    std::array<double, 4> q{n(rng), n(rng), n(rng), n(rng)};
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q)
        v /= l;
    return q;
}

QLN::QLQuat toQuat(const std::array<double, 4>& q)
{
    return {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
}

// Noise in, a new random rotation before every block: each block's output is the linear ramp from the
// previous rows to the new ones, sample k weighted k / n, at block lengths that exercise every code path.
TEST(AmbiDecoder, RotationChangesRampAcrossTheNextBlock)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int maxBlock = 512;
    struct Case
    {
        int format;
        int configuration;
    };
    for (const Case& c : {Case{7, 3}, Case{5, 2}, Case{1, 1}, Case{4, 4}, Case{3, 0}})
    {
        AmbiDecoderImpl decoder(fmt(c.format), cfg(c.configuration), maxBlock);
        const int channels = QLN::ambisonicChannelCount(fmt(c.format));
        const int points = decoder.getNumPoints();
        AudioBuffer<float> in(maxBlock, channels), out(maxBlock, points);
        std::vector<std::vector<double>> previous(static_cast<std::size_t>(points),
                                                  std::vector<double>(static_cast<std::size_t>(channels)));
        for (int n : {1, 4, 16, 37, 512, 100})
        {
            const auto q = randomQuaternion(rng);
            decoder.setRotation(toQuat(q));
            const auto next = rotatedRows(c.format, cfg(c.configuration), q);
            for (int ch = 0; ch < channels; ++ch)
                for (int k = 0; k < n; ++k)
                    in.channels[ch][k] = noise(rng);
            ASSERT_EQ(decoder.process(in, out, channels, n), CoreError::NoError);
            for (int i = 0; i < points; ++i)
                for (int k = 0; k < n; ++k)
                {
                    double expected = 0.0;
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        const double g0 = previous[std::size_t(i)][std::size_t(ch)];
                        const double g1 = next[std::size_t(i)][std::size_t(ch)];
                        expected += (g0 + k * (g1 - g0) / n) * in.channels[ch][k];
                    }
                    ASSERT_NEAR(out.channels[i][k], expected, 1e-5)
                        << "format " << c.format << " n " << n << " point " << i << " sample " << k;
                }
            previous = next;
        }
    }
}

// A constant wave from the front; a 180-degree yaw jump between two blocks. The feed glides from its old
// to its new value with no step at the block boundary and holds the new value in the following block.
TEST(AmbiDecoder, YawJumpGivesNoStepAndFirstBlockFadesIn)
{
    const int n = 256;
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixThirdOrder, SpeakerConfiguration::Points7, n);
    AudioBuffer<float> in(n, 16), first(n, 7), second(n, 7), third(n, 7), fourth(n, 7);
    fillConstant(in, harmonics(7, {0.0, 0.0}));

    decoder.process(in, first, 16, n);
    decoder.process(in, second, 16, n);
    const float front = second.channels[2][0];
    EXPECT_NEAR(front, 0.20, 1e-5);
    for (int k = 0; k < n; ++k)
        ASSERT_NEAR(first.channels[2][k], front * k / n, 1e-6) << k; // fade-in from silence

    decoder.setRotation(QLN::QLQuat{0.0f, 1.0f, 0.0f, 0.0f}); // half a turn about the vertical
    decoder.process(in, third, 16, n);
    decoder.process(in, fourth, 16, n);
    const double back = dotProduct(decoderRow(7, {180.0, 0.0}), harmonics(7, {0.0, 0.0}), 16);
    EXPECT_NEAR(fourth.channels[2][0], back, 1e-5);
    const double slope = (back - front) / n;
    EXPECT_NEAR(third.channels[2][0], second.channels[2][n - 1], 1e-6); // no step at the boundary
    for (int i = 0; i < 7; ++i)
        for (int k = 1; k < n; ++k)
            ASSERT_NEAR(third.channels[i][k] - third.channels[i][k - 1],
                        i == 2 ? slope : (third.channels[i][n - 1] - third.channels[i][0]) / (n - 1), 1e-6);
}

TEST(AmbiDecoder, RotationSettersAgree)
{
    const float half = 0.70710678f;
    struct Case
    {
        std::array<double, 4> expected; // quaternion written out
        int setter;                     // 0 Euler (a, b, c), 1 forward and up
        float a, b, c;
        QLN::Vector3 forward, up;
    };
    const double s = std::sin(0.3), co = std::cos(0.3);
    const Case cases[] = {
        // setRotationEuler(a, b, c) turns by pitch -a, yaw c, roll -b.
        {{0.0, s, 0.0, co}, 0, 0.0f, 0.0f, 0.6f, {}, {}},
        {{-s, 0.0, 0.0, co}, 0, 0.6f, 0.0f, 0.0f, {}, {}},
        {{0.0, 0.0, -s, co}, 0, 0.0f, 0.6f, 0.0f, {}, {}},
        // Looking to the right with the head upright is a quarter turn of yaw.
        {{0.0, half, 0.0, half}, 1, 0, 0, 0, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.0, 0.0, 0.0, 1.0}, 1, 0, 0, 0, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixSecondOrder, SpeakerConfiguration::Points18, kBlock);
        if (c.setter == 0)
            decoder.setRotationEuler(c.a, c.b, c.c);
        else
            decoder.setRotation(c.forward, c.up);
        const auto rows = rotatedRows(5, SpeakerConfiguration::Points18, c.expected);
        for (int i = 0; i < 18; ++i)
            for (int ch = 0; ch < 9; ++ch)
                ASSERT_NEAR(decoder.getTargetGain(i, ch), rows[std::size_t(i)][std::size_t(ch)], 1e-6)
                    << i << " " << ch;
    }

    // A rotation with a NaN keeps the last one.
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixFirstOrder, SpeakerConfiguration::Points6, kBlock);
    decoder.setRotationEuler(0.0f, 0.0f, 0.6f);
    const float kept = decoder.getTargetGain(0, 1);
    decoder.setRotation(QLN::QLQuat{std::nanf(""), 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(decoder.getTargetGain(0, 1), kept);
}

TEST(AmbiDecoder, NarrowOutputGives13AndFewerInputChannelsDecodeOnlyThose)
{
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixThirdOrder, SpeakerConfiguration::Points42, kBlock);
    AudioBuffer<float> in(kBlock, 16), narrow(kBlock, 41);
    fillConstant(in, harmonics(7, {20.0, 5.0}));
    for (int c = 0; c < 41; ++c)
        std::fill(narrow.channels[c], narrow.channels[c] + kBlock, 0.5f);
    EXPECT_EQ(decoder.processAdd(in, narrow, 16, kBlock), CoreError::NotEnoughChannels);
    EXPECT_EQ(narrow.channels[40][kBlock - 1], 0.5f); // untouched
    EXPECT_EQ(decoder.process(in, narrow, 16, kBlock), CoreError::NotEnoughChannels);
    for (int c = 0; c < 41; ++c)
        ASSERT_EQ(*std::max_element(narrow.channels[c], narrow.channels[c] + kBlock), 0.0f); // cleared

    // Four of sixteen channels: only the first-order part of the wave is decoded.
    AmbiDecoderImpl partial(AmbisonicsFormat::AmbixThirdOrder, SpeakerConfiguration::Points7, kBlock);
    AudioBuffer<float> out(kBlock, 7);
    const auto wave = harmonics(7, {20.0, 5.0});
    partial.process(in, out, 4, kBlock);
    partial.process(in, out, 4, kBlock);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(out.channels[i][0],
                    dotProduct(decoderRow(7, pointDirection(SpeakerConfiguration::Points7, i)), wave, 4),
                    1e-6);

    // processAdd adds; extra output channels are left alone by it and cleared by process.
    AudioBuffer<float> wide(kBlock, 9);
    for (int c = 0; c < 9; ++c)
        std::fill(wide.channels[c], wide.channels[c] + kBlock, 1.0f);
    partial.processAdd(in, wide, 4, kBlock);
    EXPECT_NEAR(wide.channels[0][3], 1.0f + out.channels[0][3], 1e-6);
    EXPECT_EQ(wide.channels[8][3], 1.0f);
    partial.process(in, wide, 4, kBlock);
    EXPECT_EQ(wide.channels[8][3], 0.0f);
}

TEST(AmbiDecoder, SampleCountsAreCutToTheBuffersAndNullChannelsRefused)
{
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixFirstOrder, SpeakerConfiguration::Points6, 16);
    AudioBuffer<float> in(64, 4), out(64, 6);
    fillConstant(in, {1.0});
    EXPECT_EQ(decoder.processAdd(in, out, 4, 64), CoreError::NoError);
    EXPECT_NE(out.channels[0][15], 0.0f);
    EXPECT_EQ(out.channels[0][16], 0.0f); // beyond the maximum buffer size

    AudioBuffer<float> shortIn(8, 4);
    fillConstant(shortIn, {1.0});
    out.clear();
    EXPECT_EQ(decoder.processAdd(shortIn, out, 4, 16), CoreError::NoError);
    EXPECT_NE(out.channels[0][7], 0.0f);
    EXPECT_EQ(out.channels[0][8], 0.0f); // beyond the input

    // Negative counts do nothing.
    out.clear();
    EXPECT_EQ(decoder.processAdd(in, out, -3, -5), CoreError::NoError);
    EXPECT_EQ(out.channels[0][0], 0.0f);

    float* channels[6] = {out.channels[0], out.channels[1], nullptr,
                          out.channels[3], out.channels[4], out.channels[5]};
    AudioBuffer<float> holed(channels, 6, 16);
    EXPECT_EQ(decoder.processAdd(in, holed, 4, 16), CoreError::NullChannel);
    const float* inChannels[4] = {in.channels[0], nullptr, in.channels[2], in.channels[3]};
    AudioBuffer<float> holedIn(const_cast<float* const*>(inChannels), 4, 16);
    EXPECT_EQ(decoder.processAdd(holedIn, out, 4, 16), CoreError::NullChannel);
    EXPECT_EQ(decoder.processAdd(holedIn, out, 1, 16), CoreError::NoError); // the null channel is not read
}

/** Focus gain of a point at angle g (degrees) from the focus axis, written out from the cone's shape. */
double focusGain(double g, double width, double m)
{
    if (std::cos(radians(g)) - std::cos(radians(width)) <= 0.0)
        return m;
    return (1.0 - std::cos((1.0 - g / width) * kPi)) * (1.0 - m) + m;
}

TEST(AmbiDecoder, FocusCone)
{
    const double m24 = std::pow(10.0, -24.0 / 20.0);
    struct Case
    {
        int format;
        float azimuth, elevation, level, width;
        double m;
        int axisPoint; // point of the 6-point set on the cone's axis, -1 for none
    };
    const Case cases[] = {
        {4, 0.0f, 0.0f, -24.0f, 60.0f, m24, 0}, // ambiX formats: azimuth 0 is the configurator's +x
        {7, 90.0f, 0.0f, -12.0f, 60.0f, std::pow(10.0, -12.0 / 20.0), 3},
        {1, 0.0f, 0.0f, -24.0f, 60.0f, m24, 2}, // hybrid formats: azimuth 0 is +y (front)
        {0, -90.0f, 0.0f, -6.0f, 45.0f, std::pow(10.0, -6.0 / 20.0), 1},
        {5, 123.0f, 90.0f, -40.0f, 30.0f, m24, 4}, // below -24 dB acts as -24 dB
        {5, 0.0f, 0.0f, 6.0f, 90.0f, 1.0, -1},     // above 0 dB acts as 0 dB: every gain 1
        {5, 0.0f, 0.0f, -24.0f, 0.0f, m24, -1},    // width 0: every gain m
    };
    for (const Case& c : cases)
    {
        AmbiDecoderImpl decoder(fmt(c.format), SpeakerConfiguration::Points6, kBlock);
        decoder.setFocusDirection(c.azimuth, c.elevation, c.level, c.width);
        for (int i = 0; i < 6; ++i)
        {
            const double expected = i == c.axisPoint ? 2.0 - c.m : c.m;
            EXPECT_NEAR(decoder.getFocusGain(i), expected, 1e-6) << c.format << " point " << i;
        }
    }

    // A point off the axis, inside and outside the cone, against the shape written out; the focus weights
    // the decoded feeds (W alone gives 0.05 times the focus gain).
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixSecondOrder, SpeakerConfiguration::Points29, kBlock);
    decoder.setFocusDirection(-20.0f, 10.0f, -18.0f, 50.0f); // ambiX: azimuth measured from +x, to the left
    const double m = std::pow(10.0, -18.0 / 20.0);
    const double h = radians(20.0), e = radians(80.0);
    const std::array<double, 3> axis{std::cos(h) * std::sin(e), std::sin(h) * std::sin(e), std::cos(e)};
    AudioBuffer<float> in(kBlock, 9), out(kBlock, 29);
    fillConstant(in, {1.0});
    decoder.process(in, out, 9, kBlock);
    decoder.process(in, out, 9, kBlock);
    QLN::SpeakerConfigurator points(SpeakerConfiguration::Points29);
    int inside = 0;
    for (int i = 0; i < 29; ++i)
    {
        const QLN::Vector3 p = points.getPointPosition(i);
        const double c = std::clamp(p.x * axis[0] + p.y * axis[1] + p.z * axis[2], -1.0, 1.0);
        const double g = std::acos(c) * 180.0 / kPi;
        const double expected = focusGain(g, 50.0, m);
        inside += expected > m ? 1 : 0;
        EXPECT_NEAR(decoder.getFocusGain(i), expected, 2e-5) << i;
        EXPECT_NEAR(out.channels[i][kBlock - 1], 0.05 * expected, 2e-6) << i;
    }
    EXPECT_GE(inside, 3);

    // The stored top point (0.01, 0, 1) is not unit length: a focus straight at it stays finite.
    AmbiDecoderImpl top(AmbisonicsFormat::AmbixFirstOrder, SpeakerConfiguration::Points18, kBlock);
    top.setFocusDirection(0.0f, 89.4271f, -24.0f, 1.0f);
    for (int i = 0; i < 18; ++i)
        EXPECT_TRUE(std::isfinite(top.getFocusGain(i))) << i;
    // Width 0 gives m everywhere, also on that top point, whose dot product with the axis exceeds 1.
    top.setFocusDirection(0.0f, 89.4271f, -24.0f, 0.0f);
    for (int i = 0; i < 18; ++i)
        EXPECT_NEAR(top.getFocusGain(i), m24, 1e-6) << i;
    top.setFocusDirection(0.0f, 0.0f, std::nanf(""), 30.0f); // a NaN level acts as 0 dB
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(top.getFocusGain(i), 1.0f);
}

TEST(AmbiDecoder, FocusOrientationFollowsTheListenersGaze)
{
    const double m = std::pow(10.0, -24.0 / 20.0);
    // A listener turned a quarter right looks at the configurator's +x point: for the hybrid format the
    // cone lies on it; the Euler form agrees with the quaternion form.
    AmbiDecoderImpl decoder(AmbisonicsFormat::Hybrid8, SpeakerConfiguration::Points6, kBlock);
    decoder.setFocusOrientation(QLN::QLQuat::fromEuler(0.0f, float(kPi / 2), 0.0f), -24.0f, 40.0f);
    EXPECT_NEAR(decoder.getFocusGain(0), 2.0 - m, 1e-5);
    EXPECT_NEAR(decoder.getFocusGain(2), m, 1e-6);
    decoder.setFocusOrientationEuler(float(-kPi / 2), 0.0f, 0.0f, -24.0f, 40.0f); // looking up
    EXPECT_NEAR(decoder.getFocusGain(4), 2.0 - m, 1e-5);
    EXPECT_NEAR(decoder.getFocusGain(0), m, 1e-6);
}

TEST(AmbiDecoder, PointsReadAsWorldDirections)
{
    AmbiDecoderImpl decoder(AmbisonicsFormat::AmbixFirstOrder, SpeakerConfiguration::Points7, kBlock);
    const QLN::Aed front = decoder.getPointAed(2);
    EXPECT_NEAR(front.azimuth, 0.0f, 1e-6);
    EXPECT_NEAR(front.elevation, 0.0f, 1e-6);
    EXPECT_NEAR(front.distance, 1.0f, 1e-6);
    EXPECT_NEAR(decoder.getPointAed(4).azimuth, 110.0f, 0.01f);
    EXPECT_NEAR(decoder.getPointAed(0).azimuth, -30.0f, 0.01f);
    EXPECT_NEAR(decoder.getPointAed(5).elevation, 90.0f, 1e-5);
    EXPECT_EQ(decoder.getPointPosition(2), (QLN::Vector3{0.0f, 1.0f, 0.0f}));
}

TEST(AmbiDecoder, FactoryCodes)
{
    struct Case
    {
        int bufferSize, format, configuration;
        CoreError code;
    };
    const Case cases[] = {
        {512, 4, 0, CoreError::NoError},
        {0, 7, 4, CoreError::NoError},
        {512, 4, 6, CoreError::BadSpeakerConfiguration},
        {512, 1, -1, CoreError::BadSpeakerConfiguration},
        {512, 8, 0, CoreError::OutOfMemory},
        {512, -1, 2, CoreError::OutOfMemory},
        {512, -1, 9, CoreError::OutOfMemory},
        {-1, 4, 0, CoreError::OutOfMemory},
    };
    for (const Case& c : cases)
    {
        CoreError err = CoreError::HrtfTableNotGenerated;
        std::unique_ptr<QLN::AmbiDecoder> plain(
            QLN_CreateAmbiDecoder(&err, c.bufferSize, fmt(c.format), cfg(c.configuration)));
        EXPECT_EQ(err, c.code) << c.bufferSize << " " << c.format << " " << c.configuration;
        EXPECT_EQ(plain != nullptr, c.code == CoreError::NoError);
        CoreError uptrErr = CoreError::UnknownError;
        auto owned = QLN::CreateAmbiDecoderUPtr(uptrErr, c.bufferSize, fmt(c.format), cfg(c.configuration));
        EXPECT_EQ(uptrErr, c.code);
        EXPECT_EQ(owned != nullptr, c.code == CoreError::NoError);
    }
}

TEST(AmbiDecoder, AudioPathAllocatesNothing)
{
    CoreError err = CoreError::NoError;
    auto decoder = QLN::CreateAmbiDecoderUPtr(err, 512, AmbisonicsFormat::AmbixThirdOrder,
                                              SpeakerConfiguration::Points162);
    ASSERT_TRUE(decoder);
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, 512, AmbisonicsFormat::AmbixThirdOrder,
                                                SpeakerConfiguration::Points42);
    ASSERT_TRUE(analysis);
    AudioBuffer<float> in(512, 16), out(512, 162);
    fillConstant(in, harmonics(7, {10.0, 10.0}));
    float levels[42];
    ombra_test::AllocationCounter allocations;
    for (int block = 0; block < 4; ++block)
    {
        decoder->setRotation(QLN::QLQuat::fromEuler(0.1f * block, 0.2f * block, 0.0f));
        decoder->setFocusDirection(10.0f * block, 0.0f, -12.0f, 60.0f);
        decoder->process(in, out, 16, 512);
        decoder->processAdd(in, out, 16, 300);
        analysis->process(in, 512);
        analysis->getRmsValues(levels);
    }
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
