/*
 * Exercises the transformation that applies format conversion, rotation, focus and envelopment to
 * a sound field through one matrix, and compares its output with reference encodings, with its own
 * input or with three separate processors run in a row. The tests build an object, change it
 * through setters whose last argument says whether the matrix is updated now or later, and then
 * call process with the output buffer first. A new object fades in from silence over its first
 * block, and a later change ramps over the next one. Tests of settled output therefore run the
 * same input twice and compare the second result.
 */
#include "renderer/AmbiTransformation.h"
#include "ambisonics/AmbiTransformationImpl.h"
#include "renderer/AmbiFocus.h"
#include "renderer/AmbiRotator.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using QLN::AmbisonicsFormat;
using QLN::CoreError;
using QLN::QLQuat;
namespace ref = AmbiProcessorReference;

using ref::channelsOf;
using ref::fmt;

constexpr float kPi = 3.14159265358979f;

// The sample rate is fixed at 48000. Tests that process audio pass their block length as the
// buffer size, so a full block spans one whole ramp.
std::unique_ptr<QLN::AmbiTransformation> make(int from, int to, int bufferSize)
{
    // Starting from an error value means that a factory which never writes the code fails the
    // check below.
    CoreError err = CoreError::UnknownError;
    auto t = QLN::CreateAmbiTransformationUPtr(err, fmt(from), fmt(to), 48000.0f, bufferSize);
    // EXPECT is needed here because the fatal ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(err, CoreError::NoError);
    return t;
}

TEST(AmbiTransformationFactory, Codes)
{
    struct Case
    {
        int from;
        int to;
        float rate;
        int bufferSize;
        CoreError expected;
    };
    // Each refused row is bad in one respect only, so the expected code does not depend on the
    // order in which the factory checks its arguments. NAN has its own row because it compares
    // false with everything, so a plain "rate <= 0" test would let it through.
    const Case cases[] = {
        {2, 5, 48000.0f, 512, CoreError::NoError},
        {4, 7, 48000.0f, 512, CoreError::NoError},
        {5, 5, 48000.0f, 512, CoreError::NoError},
        {7, 7, 44100.0f, 512, CoreError::NoError},
        {1, 5, 48000.0f, 512, CoreError::NoError},
        {5, 4, 48000.0f, 512, CoreError::BadAmbisonicsFormat}, // output neither 5 nor 7
        {3, 3, 48000.0f, 512, CoreError::BadAmbisonicsFormat},
        {6, 5, 48000.0f, 512, CoreError::BadAmbisonicsFormat},
        {0, 5, 48000.0f, 512, CoreError::BadAmbisonicsFormat},
        {5, 5, 48000.0f, 0, CoreError::BadBufferSize},
        {5, 5, 0.0f, 512, CoreError::BadSampleRate},
        {5, 5, NAN, 512, CoreError::BadSampleRate},
    };
    for (const Case& c : cases)
    {
        CoreError err = CoreError::UnknownError;
        QLN::AmbiTransformation* raw =
            QLN_CreateAmbiTransformation(&err, fmt(c.from), fmt(c.to), c.rate, c.bufferSize);
        EXPECT_EQ(err, c.expected) << c.from << " to " << c.to;
        // The pointer must agree with the code: an object on NoError, null on any refusal.
        EXPECT_EQ(raw != nullptr, c.expected == CoreError::NoError);
        // The plain factory hands ownership to the caller. Deleting null after a refused case does
        // nothing.
        delete raw;
    }
}

TEST(AmbiTransformation, CountsAndCoefficients)
{
    auto t = make(1, 5, 64);
    EXPECT_EQ(t->getNumInputChannels(), 8);
    EXPECT_EQ(t->getNumOutputChannels(), 9);
    EXPECT_FLOAT_EQ(t->getMatrixCoefficient(0, 0), 2.0466535f);
    EXPECT_FLOAT_EQ(t->getMatrixCoefficient(1, 1), -2.0466535f);
    // The first index is the output channel and the second the input channel. With 9 outputs and 8
    // inputs the last valid pair is (8, 7), so 9 in the first place or 8 in the second is just
    // past the end and reads as zero.
    EXPECT_EQ(t->getMatrixCoefficient(9, 0), 0.0f); // outside the matrix
    EXPECT_EQ(t->getMatrixCoefficient(0, 8), 0.0f);
    // The largest 64-bit value in both places checks that the bounds test holds without index
    // arithmetic wrapping round.
    EXPECT_EQ(t->getMatrixCoefficient(~0ull, ~0ull), 0.0f);
    t->reserved();
}

// Rotation through the transformation, orders 1 to 3 (first-order ambiX into second order, 5 to 5, 7 to 7):
// the rotated encoding of a direction is the encoding of the rotated direction.
TEST(AmbiTransformation, RotatesEncodedDirections)
{
    struct Pair
    {
        int from;
        int to;
    };
    std::mt19937 rng(31);
    for (const Pair p : {Pair{4, 5}, Pair{5, 5}, Pair{7, 7}})
    {
        constexpr int n = 48;
        for (int trial = 0; trial < 6; ++trial)
        {
            const QLQuat q = ref::randomQuaternion(rng);
            std::vector<QLN::Vector3> world;
            std::vector<ref::Direction> directions;
            // Each sample of the block carries its own direction, so one trial checks 48
            // directions against the same matrix.
            for (int k = 0; k < n; ++k)
            {
                world.push_back(ref::randomUnitVector(rng));
                directions.push_back(ref::fromWorld(world.back()));
            }
            auto t = make(p.from, p.to, n);
            t->setRotation(q, true);
            QLN::AudioBuffer<float> in(n, channelsOf(p.from)), out(n, channelsOf(p.to));
            ref::fillEncoded(in, p.from, directions);
            // This first pass is still fading in; the second overwrites it with the settled output
            // that is compared.
            t->process(out, in, n);
            t->process(out, in, n);
            const int inputOrder = QLN::ambisonicOrder(fmt(p.from));
            for (int k = 0; k < n; ++k)
            {
                const auto expected =
                    ref::encode(p.to, ref::rotatedDirection(q, world[static_cast<std::size_t>(k)]));
                for (int c = 0; c < channelsOf(p.to); ++c)
                {
                    // An input of order N fills (N + 1) squared output channels, and the rest must
                    // stay silent. From 4 to 5 the order is 1, so channels 0 to 3 carry the
                    // rotated encoding and 4 to 8 are zero.
                    const bool carried = c < (inputOrder + 1) * (inputOrder + 1);
                    ASSERT_NEAR(out.channels[c][k], carried ? expected[static_cast<std::size_t>(c)] : 0.0,
                                1e-5)
                        << p.from << " to " << p.to << " channel " << c;
                }
            }
        }
    }
}

TEST(AmbiTransformation, EnergyPerOrderAndInverse)
{
    std::mt19937 rng(8);
    constexpr int n = 64;
    for (int format : {5, 7})
    {
        const int channels = channelsOf(format);
        const QLQuat q = ref::randomQuaternion(rng);
        auto forward = make(format, format, n);
        auto backward = make(format, format, n);
        forward->setRotation(q, true);
        backward->setRotation(q.conjugate(), true);
        QLN::AudioBuffer<float> in(n, channels), mid(n, channels), out(n, channels);
        ref::fillNoise(in, 12);
        // In the first block both objects are fading in, so neither the energies nor the round
        // trip would match. Only the second block's buffers reach the checks.
        for (int block = 0; block < 2; ++block)
        {
            forward->process(mid, in, n);
            backward->process(out, mid, n);
        }
        for (int k = 0; k < n; ++k)
        {
            for (int l = 0; l <= QLN::ambisonicOrder(fmt(format)); ++l)
            {
                double before = 0.0, after = 0.0;
                // Order l occupies channels l*l to l*l + 2l, for example 4 to 8 for order 2.
                // Rotation mixes channels only within an order, so the energy of each such group
                // is kept at every sample.
                for (int c = l * l; c <= l * l + 2 * l; ++c)
                {
                    before += static_cast<double>(in.channels[c][k]) * in.channels[c][k];
                    after += static_cast<double>(mid.channels[c][k]) * mid.channels[c][k];
                }
                // The tolerance is relative for energies above 1 and absolute below, so that
                // near-silent samples do not demand impossible precision.
                ASSERT_NEAR(after, before, 1e-5 * std::max(1.0, before));
            }
            for (int c = 0; c < channels; ++c)
                ASSERT_NEAR(out.channels[c][k], in.channels[c][k], 1e-5);
        }
    }
}

TEST(AmbiTransformation, FadesInThenPassesTheIdentityBitForBit)
{
    for (int format : {5, 7})
    {
        constexpr int n = 96;
        const int channels = channelsOf(format);
        auto t = make(format, format, n);
        QLN::AudioBuffer<float> in(n, channels), out(n, channels);
        ref::fillNoise(in, 1);
        t->process(out, in, n);
        // The gain at sample k is k / n: zero at the first sample, one half at sample 48 of 96,
        // and just under one at the last. Full gain arrives with the next block.
        for (int k = 0; k < n; ++k)
            ASSERT_NEAR(out.channels[2][k], in.channels[2][k] * static_cast<float>(k) / n, 1e-6);
        // Setting neutral values again, even with an immediate update, must not start a new ramp
        // or add rounding. Fresh noise in each block ensures that a stale output buffer cannot
        // pass.
        for (int block = 0; block < 3; ++block)
        {
            t->setRotation(QLQuat{}, true);
            t->setFocusShape(0.0f, 0.0f, 0.0f, 0.0f, true);
            ref::fillNoise(in, 2u + static_cast<unsigned>(block));
            t->process(out, in, n);
            EXPECT_TRUE(ref::bitIdentical(in, out, channels, n)) << format << " block " << block;
        }
    }
}

TEST(AmbiTransformation, ChangeRampsLinearlyAcrossTheNextBlock)
{
    constexpr int n = 200;
    std::mt19937 rng(19);
    for (int format : {5, 7})
    {
        const int channels = channelsOf(format);
        const QLN::Vector3 source = ref::randomUnitVector(rng);
        for (const QLQuat& target : {QLQuat::fromEuler(0.0f, kPi, 0.0f), ref::randomQuaternion(rng)})
        {
            auto t = make(format, format, n);
            QLN::AudioBuffer<float> in(n, channels), before(n, channels), ramp(n, channels);
            // The source stands still, so any movement in the output comes from the ramp alone.
            ref::fillEncoded(in, format, std::vector<ref::Direction>(n, ref::fromWorld(source)));
            t->process(before, in, n);
            t->process(before, in, n);
            t->setRotation(target, true);
            t->process(ramp, in, n);
            const auto a = ref::encode(format, ref::fromWorld(source));
            const auto b = ref::encode(format, ref::rotatedDirection(target, source));
            double largestStep = 0.0, largestChange = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const auto cc = static_cast<std::size_t>(c);
                largestChange = std::max(largestChange, std::fabs(b[cc] - a[cc]));
                // This measures the seam between blocks. The ramp starts at weight 0, so its first
                // sample should continue the old output without a jump.
                largestStep = std::max(largestStep, std::fabs(static_cast<double>(ramp.channels[c][0]) -
                                                              before.channels[c][n - 1]));
                for (int k = 0; k < n; ++k)
                {
                    // The output blends the old and new encodings linearly. At sample 100 of 200
                    // it is their plain average, not the encoding of a direction halfway between
                    // them.
                    const double s = static_cast<double>(k) / n;
                    ASSERT_NEAR(ramp.channels[c][k], (1.0 - s) * a[cc] + s * b[cc], 1e-5);
                    if (k > 0)
                        largestStep =
                            std::max(largestStep, std::fabs(static_cast<double>(ramp.channels[c][k]) -
                                                            ramp.channels[c][k - 1]));
                }
            }
            // An even ramp spreads the change over n samples, so no step, the seam included, may
            // exceed 1/200 of the largest channel change plus rounding.
            EXPECT_LE(largestStep, largestChange / n + 1e-5);
        }
    }
}

TEST(AmbiTransformation, UpdateFlagDefersTheMatrix)
{
    constexpr int n = 32;
    auto t = make(5, 5, n);
    QLN::AudioBuffer<float> in(n, 9), out(n, 9);
    ref::fillNoise(in, 4);
    // This uses up the fade-in, so the next block would be an exact copy unless one of the
    // deferred setters took effect early.
    t->process(out, in, n);
    t->setRotation(QLQuat::fromEuler(0.3f, 1.0f, 0.2f), false);
    t->setFocusShape(40.0f, 10.0f, -12.0f, 60.0f, false);
    t->setEnvelopment(0.4f, false);
    t->process(out, in, n);
    EXPECT_TRUE(ref::bitIdentical(in, out, 9, n));
    EXPECT_EQ(t->getMatrixCoefficient(1, 1), 1.0f);
    t->setFocusOrientation(QLQuat{}, 0.0f, 90.0f, true); // the deferred changes arrive together
    EXPECT_NE(t->getMatrixCoefficient(1, 1), 1.0f);
}

TEST(AmbiTransformation, EnvelopmentWeightsTheOrders)
{
    constexpr int n = 16;
    auto t = make(5, 5, n);
    t->setEnvelopment(0.6f, true);
    QLN::AudioBuffer<float> in(n, 9), out(n, 9);
    ref::fillNoise(in, 5);
    t->process(out, in, n);
    t->process(out, in, n);
    // An envelopment of 0.6 gives weights of 1.5 for order 0, 0.5 for order 1 and exactly 0 for
    // order 2, hence the exact comparison on channels 4 to 8.
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR(out.channels[0][k], 1.5f * in.channels[0][k], 1e-6);
        EXPECT_NEAR(out.channels[2][k], 0.5f * in.channels[2][k], 1e-6);
        for (int c = 4; c < 9; ++c)
            EXPECT_EQ(out.channels[c][k], 0.0f);
    }
}

// Conversion, then rotation, then focus: the same as the three processors one after the other.
TEST(AmbiTransformation, EqualsConverterRotatorAndFocusInSequence)
{
    constexpr int n = 64;
    struct Case
    {
        int from;
        int to;
    };
    std::mt19937 rng(23);
    for (const Case c : {Case{1, 7}, Case{2, 5}, Case{7, 7}})
    {
        const QLQuat q = ref::randomQuaternion(rng);
        auto t = make(c.from, c.to, n);
        // The first two setters defer their update and the third triggers it, so one matrix is
        // built from all three settings.
        t->setRotation(q, false);
        t->setEnvelopment(0.3f, false);
        t->setFocusShape(-70.0f, 15.0f, -18.0f, 80.0f, true);

        CoreError err = CoreError::NoError;
        QLN::AmbiConverterImpl converter(fmt(c.from), fmt(c.to), false);
        converter.setEnvelopment(0.3f);
        auto rotator = QLN::CreateAmbiRotatorUPtr(err, n, fmt(c.to));
        rotator->setRotation(q);
        auto focus = QLN::CreateAmbiFocusUPtr(err, 48000, n, fmt(c.to));
        focus->setFocusShape(-70.0f, 15.0f, -18.0f, 80.0f);

        const int in = channelsOf(c.from), out = channelsOf(c.to);
        QLN::AudioBuffer<float> input(n, in), converted(n, out), rotated(n, out), expected(n, out),
            actual(n, out);
        ref::fillNoise(input, 77);
        // The transformation's first block is a fade-in, so the outputs are compared only after
        // the second block has overwritten them.
        for (int block = 0; block < 2; ++block)
        {
            // The converter takes its input first, whereas the other three processors take their
            // output first.
            converter.process(input, converted, n);
            rotator->process(rotated, converted, n);
            focus->process(expected, rotated, n);
            t->process(actual, input, n);
        }
        for (int ch = 0; ch < out; ++ch)
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(actual.channels[ch][k], expected.channels[ch][k], 2e-5) << c.from << " ch " << ch;
    }
}

TEST(AmbiTransformation, ProcessLimits)
{
    auto t = make(4, 7, 32);
    QLN::AudioBuffer<float> four(32, 4), sixteen(32, 16), nine(32, 9), wide(32, 18);
    ref::fill(wide, 3.0f);
    // Format 7 needs 16 output channels, so 9 are refused; below, 3 input channels are refused
    // where format 4 needs 4. Surplus channels are accepted.
    EXPECT_EQ(t->process(nine, four, 32), CoreError::NotEnoughChannels);
    EXPECT_EQ(t->process(sixteen, QLN::AudioBuffer<float>(32, 3), 32), CoreError::NotEnoughChannels);
    EXPECT_EQ(t->process(wide, four, 32), CoreError::NoError);
    EXPECT_EQ(wide.channels[16][5], 3.0f); // beyond the output format: untouched
    // A block of zero samples is valid and not an error.
    EXPECT_EQ(t->process(sixteen, four, 0), CoreError::NoError);
}

} // namespace
