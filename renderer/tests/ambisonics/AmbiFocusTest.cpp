/*
 * Checks the directional focus through its getters for gain, weights and matrix, through its block
 * output against formulas worked out in double precision, and through its status codes. Input
 * comes from the shared reference helpers as noise or encoded plane waves, passes through process,
 * processDirect or processStereo, and is compared sample by sample or by level. The shape or
 * orientation is set before the block that is measured, since a focus without one passes its input
 * through unchanged. Tests that read internal values or call the direct form build the
 * implementation class themselves; the others go through the factory.
 */
#include "renderer/AmbiFocus.h"
#include "ambisonics/AmbiFocusImpl.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using QLN::AmbisonicsFormat;
using QLN::CoreError;
namespace ref = AmbiProcessorReference;

using ref::channelsOf;
using ref::fmt;

TEST(AmbiFocusFactory, Codes)
{
    struct Case
    {
        int rate;
        int bufferSize;
        int format;
        CoreError expected;
    };
    // An unknown format, here 8 or -1, is reported as OutOfMemory rather than with a format code,
    // and a negative rate or size gives the same code as zero.
    const Case cases[] = {
        {48000, 512, 5, CoreError::NoError},     {48000, 512, 0, CoreError::NoError},
        {48000, 512, 6, CoreError::NoError},     {48000, 512, 7, CoreError::NoError},
        {48000, 0, 5, CoreError::BadBufferSize}, {48000, -4, 5, CoreError::BadBufferSize},
        {0, 512, 5, CoreError::BadSampleRate},   {-1, 0, 5, CoreError::BadSampleRate}, // the rate fails first
        {48000, 512, 8, CoreError::OutOfMemory}, {48000, 512, -1, CoreError::OutOfMemory},
    };
    for (const Case& c : cases)
    {
        // Starts as a code that no case expects, so a factory that leaves err unwritten on success
        // fails the comparison below.
        CoreError err = CoreError::UnknownError;
        auto focus = QLN::CreateAmbiFocusUPtr(err, c.rate, c.bufferSize, fmt(c.format));
        EXPECT_EQ(err, c.expected) << c.rate << " " << c.bufferSize << " " << c.format;
        EXPECT_EQ(focus != nullptr, c.expected == CoreError::NoError);
    }
}

// Bit equality on the very first block means a new focus has no fade-in and no rounding: until a
// setter is called, the output is the input itself.
TEST(AmbiFocus, StartsAsTheIdentity)
{
    for (int format = 0; format <= 7; ++format)
    {
        CoreError err = CoreError::NoError;
        auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, 64, fmt(format));
        const int channels = channelsOf(format);
        QLN::AudioBuffer<float> in(64, channels), out(64, channels);
        ref::fillNoise(in, 2);
        ASSERT_EQ(focus->process(out, in, 64), CoreError::NoError);
        EXPECT_TRUE(ref::bitIdentical(in, out, channels, 64)) << format;
    }
}

TEST(AmbiFocus, LevelAndWidthClasses)
{
    QLN::AmbiFocusImpl focus(48000, 64, fmt(5));
    // Levels become gains as 10^(dB / 10), so -24 dB gives 0.00398. The re-encode scale is 0.3 (1
    // - gain), here 0.3 * 0.99602 = 0.29881.
    focus.setFocusShape(0.0f, 0.0f, -24.0f, 90.0f);
    EXPECT_FLOAT_EQ(focus.getOffFocusGain(), 0.0039810717f);
    EXPECT_FLOAT_EQ(focus.getReencodeScale(), 0.29880568f);
    // -24 dB is the floor, so -40 dB lands on the same gain.
    focus.setFocusShape(0.0f, 0.0f, -40.0f, 90.0f);
    EXPECT_FLOAT_EQ(focus.getOffFocusGain(), 0.0039810717f);
    focus.setFocusShape(0.0f, 0.0f, -10.0f, 90.0f);
    EXPECT_FLOAT_EQ(focus.getOffFocusGain(), 0.1f);
    // Levels above 0 dB are held at 0 dB. The gain is then 1 and the beam's share 0.3 (1 - 1)
    // vanishes.
    focus.setFocusShape(0.0f, 0.0f, 3.0f, 90.0f);
    EXPECT_EQ(focus.getOffFocusGain(), 1.0f);
    EXPECT_EQ(focus.getReencodeScale(), 0.0f);
    focus.setFocusShape(0.0f, 0.0f, NAN, NAN); // NaN counts as 0 dB and the narrowest beam
    EXPECT_EQ(focus.getOffFocusGain(), 1.0f);
    EXPECT_EQ(focus.getWidth(), 40.0f);

    struct WidthCase
    {
        float width;
        float first;
        float second;
    };
    // Weights come in steps, not interpolated: a width takes the row at or below it, so 59.9 still
    // uses the 40-degree row while 60.0 starts the next one. Widths outside 40 to 140 are held at
    // the nearest end, as 10 and 200 show.
    const WidthCase widths[] = {
        {40.0f, 1.0f, 1.0f},           {59.9f, 1.0f, 1.0f},           {60.0f, 0.94503f, 0.78985f},
        {80.0f, 0.83476f, 0.43868f},   {100.0f, 0.72693f, 0.20488f},  {120.0f, 0.63343f, 0.088481f},
        {140.0f, 0.55285f, 0.036711f}, {200.0f, 0.55285f, 0.036711f}, {10.0f, 1.0f, 1.0f}};
    for (const WidthCase& w : widths)
    {
        focus.setFocusShape(0.0f, 0.0f, -6.0f, w.width);
        EXPECT_EQ(focus.getFirstOrderWeight(), w.first) << w.width;
        EXPECT_EQ(focus.getSecondOrderWeight(), w.second) << w.width;
    }
}

// Plane waves and W-only input against a double-precision reference built from the closed forms:
// out = g x + 0.3 (1 - g) s (sum over j of weight(order j) s_j x_j), s the harmonics of the focus
// direction, weights v, m v, o v, o v with v = 3 / (m + 1 + o).
TEST(AmbiFocus, PlaneWavesAndOmnidirectionalInput)
{
    struct Case
    {
        int format;
        double azimuth, elevation;
        double level, width;
        double m, o; // the width's table row
    };
    // The widths lie between table rows on purpose: 50 uses the 40-degree row, 90 the 80-degree
    // row, 65 the 60-degree row and 110 the 100-degree row. The last two columns repeat the
    // weights of that row.
    const Case cases[] = {
        {5, 30.0, 10.0, -24.0, 50.0, 1.0, 1.0},           {5, -120.0, -35.0, -10.0, 90.0, 0.83476, 0.43868},
        {7, 75.0, 40.0, -24.0, 140.0, 0.55285, 0.036711}, {4, 0.0, 0.0, -6.0, 65.0, 0.94503, 0.78985},
        {7, 180.0, 0.0, -18.0, 110.0, 0.72693, 0.20488},
    };
    std::mt19937 rng(4);
    for (const Case& c : cases)
    {
        const int channels = channelsOf(c.format);
        const auto s = ref::encode(c.format, ref::fromDegrees(c.azimuth, c.elevation));
        const double g = std::pow(10.0, c.level / 10.0);
        // Scales the three weights so that they add up to 3. With m = o = 1, v is 1; for the
        // 80-degree row it is 3 / 2.27344 = 1.3196.
        const double v = 3.0 / (c.m + 1.0 + c.o);
        // Channels 9 to 15 of the third-order format share the second-order weight; there is no
        // separate third-order one.
        auto weight = [&](int ch) { return ch == 0 ? v : ch <= 3 ? c.m * v : c.o * v; };

        // Each sample of the block carries its own plane wave, so a single call tests 16
        // directions. The axis must stay first, because sample 0 is checked on its own below.
        std::vector<ref::Direction> waves = {ref::fromDegrees(c.azimuth, c.elevation), // on the axis
                                             ref::fromDegrees(c.azimuth + 180.0, -c.elevation)}; // opposite
        for (int k = 0; k < 14; ++k)
            waves.push_back(ref::fromWorld(ref::randomUnitVector(rng)));
        // One sample more than there are waves; the extra one at the end holds the W-only input.
        const int n = static_cast<int>(waves.size()) + 1;

        CoreError err = CoreError::NoError;
        auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, n, fmt(c.format));
        focus->setFocusShape(static_cast<float>(c.azimuth), static_cast<float>(c.elevation),
                             static_cast<float>(c.level), static_cast<float>(c.width));
        QLN::AudioBuffer<float> in(n, channels), out(n, channels);
        ref::fillEncoded(in, c.format, waves);
        for (int ch = 0; ch < channels; ++ch)
            in.channels[ch][n - 1] = ch == 0 ? 1.0f : 0.0f; // W only
        ASSERT_EQ(focus->process(out, in, n), CoreError::NoError);

        for (int k = 0; k < n; ++k)
        {
            double beam = 0.0;
            for (int j = 0; j < channels; ++j)
                beam += weight(j) * s[static_cast<std::size_t>(j)] * in.channels[j][k];
            for (int i = 0; i < channels; ++i)
            {
                // Uses the float input as stored, so rounding in the encoded waves does not count
                // as an error of the focus.
                const double want =
                    g * in.channels[i][k] + 0.3 * (1.0 - g) * s[static_cast<std::size_t>(i)] * beam;
                ASSERT_NEAR(out.channels[i][k], want, 2e-5)
                    << "format " << c.format << " sample " << k << " ch " << i;
            }
        }
        // On the axis of a second-order focus the beam picks up exactly 3 (each order's harmonics have a
        // square sum of 1), so the wave keeps g + 0.9 (1 - g) of its level.
        if (c.format == 5)
        {
            // With g = 0.1, as in the -10 dB case, W keeps 0.1 + 0.9 * 0.9 = 0.91 of its input.
            EXPECT_NEAR(out.channels[0][0], g + 0.9 * (1.0 - g), 1e-5);
        }
        // W-only input: W becomes g + 0.3 (1 - g) v, every other channel 0.3 (1 - g) v s_i.
        EXPECT_NEAR(out.channels[0][n - 1], g + 0.3 * (1.0 - g) * v, 1e-6);
    }
}

TEST(AmbiFocus, DirectFormEqualsTheMatrix)
{
    QLN::AmbiFocusImpl focus(48000, 256, fmt(7));
    focus.setFocusShape(-50.0f, 20.0f, -15.0f, 75.0f);
    QLN::AudioBuffer<float> in(256, 16), viaMatrix(256, 16), direct(256, 16);
    // Noise drives all 16 channels at once, so a wrong coefficient in either form shows up in the
    // difference.
    ref::fillNoise(in, 9);
    focus.process(viaMatrix, in, 256);
    ASSERT_EQ(focus.processDirect(direct, in, 256), CoreError::NoError);
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 256; ++k)
            ASSERT_NEAR(direct.channels[c][k], viaMatrix.channels[c][k], 2e-6);
}

TEST(AmbiFocus, OrientationLooksWhereTheListenerLooks)
{
    QLN::AmbiFocusImpl focus(48000, 64, fmt(5));
    // An identity orientation looks along +x. The direction vector has x to the front, y to the
    // left and z up.
    focus.setFocusOrientation(QLN::QLQuat{}, -12.0f, 60.0f);
    EXPECT_NEAR(focus.getDirection()[0], 1.0f, 1e-6);
    EXPECT_NEAR(focus.getDirection()[1], 0.0f, 1e-6);
    // Turned 90 degrees to the right (positive yaw): the focus lies to the right, y = -1.
    focus.setFocusOrientation(0.0f, 1.5707964f, 0.0f, -12.0f, 60.0f);
    EXPECT_NEAR(focus.getDirection()[1], -1.0f, 1e-6);
    // Looking up.
    focus.setFocusOrientation(-0.5f, 0.0f, 0.0f, -12.0f, 60.0f);
    // The expected elevation comes from the quaternion's own forward vector, so the test relies on
    // one rotation convention rather than on a second sign rule.
    const auto d = ref::fromWorld(QLN::QLQuat::fromEuler(-0.5f, 0.0f, 0.0f).forward());
    EXPECT_NEAR(focus.getDirection()[2], std::sin(d.e), 1e-5);
    EXPECT_GT(focus.getDirection()[2], 0.0f);
    // Against the shape setter: the same matrix.
    QLN::AmbiFocusImpl shaped(48000, 64, fmt(5));
    // The shape setter takes degrees while the Euler angles are radians, hence the conversion: 0.5
    // rad is about 28.6 degrees. Level and width match the call above, so only the direction could
    // make the 9 x 9 matrices differ.
    shaped.setFocusShape(0.0f, static_cast<float>(d.e * 180.0 / ref::kPi), -12.0f, 60.0f);
    for (int i = 0; i < 81; ++i)
        EXPECT_NEAR(focus.getMatrix()[i], shaped.getMatrix()[i], 1e-5) << i;
}

TEST(AmbiFocus, HybridFormatsTakeTheAzimuthWithoutTheSideOffset)
{
    // Kept as built: the harmonic azimuth is -A for every format, so a hybrid focus at azimuth 0 aims where
    // the hybrid harmonics put 90 degrees to the right.
    QLN::AmbiFocusImpl focus(48000, 64, fmt(1));
    focus.setFocusShape(0.0f, 0.0f, -24.0f, 40.0f);
    const auto s = ref::encode(1, ref::fromDegrees(90.0, 0.0));
    // The re-encode gains already contain the factor 0.3 (1 - g), so the plain harmonics are
    // scaled by it before the comparison.
    const double scale = 0.3 * (1.0 - focus.getOffFocusGain());
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR(focus.getReencode(c), s[static_cast<std::size_t>(c)] * scale, 1e-6) << c;
}

TEST(AmbiFocus, HeadLockedPairDarkensTheSideAwayFromTheFocus)
{
    constexpr int n = 480;
    struct Case
    {
        float azimuth;
        float level;
        bool leftDarkened;
        bool rightDarkened;
    };
    // Azimuth 90 is to the right and darkens the left ear, -90 does the reverse. A focus straight
    // ahead, or a level of 0 dB, must leave both ears bit for bit as they were.
    const Case cases[] = {{90.0f, -24.0f, true, false},
                          {-90.0f, -24.0f, false, true},
                          {0.0f, -24.0f, false, false},
                          {90.0f, 0.0f, false, false}};
    for (const Case& c : cases)
    {
        CoreError err = CoreError::NoError;
        auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, n, fmt(5));
        focus->setFocusShape(c.azimuth, 0.0f, c.level, 90.0f);
        QLN::AudioBuffer<float> stereo(n, 2), original(n, 2);
        ref::fillNoise(original, 6);
        for (int block = 0; block < 4; ++block)
        {
            // processStereo works in place, so the pair is refilled before each block; otherwise
            // the darkening would pile up. Only the fourth block is measured, which leaves three
            // for any transition to settle.
            for (int ch = 0; ch < 2; ++ch)
                std::copy(original.channels[ch], original.channels[ch] + n, stereo.channels[ch]);
            ASSERT_EQ(focus->processStereo(stereo, n), CoreError::NoError);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const bool darkened = ch == 0 ? c.leftDarkened : c.rightDarkened;
            // Each ear is copied into a mono buffer so that its level and its bits can be judged
            // apart from the other ear.
            QLN::AudioBuffer<float> one(n, 1), two(n, 1);
            std::copy(original.channels[ch], original.channels[ch] + n, one.channels[0]);
            std::copy(stereo.channels[ch], stereo.channels[ch] + n, two.channels[0]);
            if (darkened)
            {
                // Below half the RMS means a drop of more than 6 dB.
                EXPECT_LT(two.getRms(0, n), 0.5f * one.getRms(0, n)) << c.azimuth << " ch " << ch;
            }
            else
            {
                EXPECT_TRUE(ref::bitIdentical(one, two, 1, n)) << c.azimuth << " ch " << ch;
            }
        }
    }
    CoreError err = CoreError::NoError;
    auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, n, fmt(5));
    QLN::AudioBuffer<float> mono(n, 1);
    EXPECT_EQ(focus->processStereo(mono, n), CoreError::NotEnoughChannels);
    // The second-order format needs nine channels on both sides, so a short input and a short
    // output are each refused.
    QLN::AudioBuffer<float> nine(n, 9), four(n, 4);
    EXPECT_EQ(focus->process(nine, four, n), CoreError::NotEnoughChannels);
    EXPECT_EQ(focus->process(four, nine, n), CoreError::NotEnoughChannels);
}

} // namespace
