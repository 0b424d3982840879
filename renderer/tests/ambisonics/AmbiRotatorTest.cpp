/*
 * Checks the sound-field rotator by rotating encoded directions and comparing them with encodings
 * of the rotated directions. The parameterised tests cover Ambix orders 1 to 3, and the single
 * tests cover the hybrid format, the status codes and the matrix itself. Timing matters
 * throughout: an Ambix rotator fades in over its first block, and a changed rotation ramps over
 * the next one. Tests of the steady state therefore process the same input twice and look at the
 * second result. The hybrid format differs in that it has no fade-in, turns by yaw alone and can
 * also work in place.
 */
#include "renderer/AmbiRotator.h"
#include "ambisonics/AmbiRotatorImpl.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Single precision, for building the rotations handed to the rotator; expected values use the
// double ref::kPi.
constexpr float kPi = 3.14159265358979f;

TEST(AmbiRotatorFactory, AcceptsTheHybridAndAmbixFormatsOnly)
{
    // Runs one step past both ends of the formats 0 to 7, so out-of-range values are checked along
    // with the unsupported ones.
    for (int format = -1; format <= 8; ++format)
    {
        CoreError err = CoreError::UnknownError;
        // The plain factory function hands ownership to the caller, hence the delete below, which
        // does nothing on null when creation failed.
        QLN::AmbiRotator* raw = QLN_CreateAmbiRotator(&err, 256, fmt(format));
        const bool supported = format == 1 || format == 4 || format == 5 || format == 7;
        EXPECT_EQ(err, supported ? CoreError::NoError : CoreError::BadAmbisonicsFormat) << format;
        EXPECT_EQ(raw != nullptr, supported) << format;
        delete raw;
        auto owned = QLN::CreateAmbiRotatorUPtr(err, 256, fmt(format));
        EXPECT_EQ(owned != nullptr, err == CoreError::NoError);
    }
    QLN::AmbiRotatorImpl order3(16, fmt(7));
    // A rotation mixes only channels of the same order, and order l has a block of (2l + 1)^2
    // entries: 1 + 9 + 25 + 49 = 84 for third order and 1 + 9 + 25 = 35 for second.
    EXPECT_EQ(order3.getNumEntries(), 84);
    EXPECT_EQ(QLN::AmbiRotatorImpl(16, fmt(5)).getNumEntries(), 35);
}

// Orders 1 to 3: rotating an encoded direction equals encoding the rotated direction, block after block
// once the first block has faded in; each order keeps its energy; the inverse rotation undoes it.
class AmbixRotation : public ::testing::TestWithParam<int>
{
};

// Each of the 64 samples carries a different direction, so one block tests 64 sources under the
// same rotation.
TEST_P(AmbixRotation, RotatedEncodingEqualsEncodingOfTheRotatedDirection)
{
    const int format = GetParam();
    const int channels = channelsOf(format);
    std::mt19937 rng(static_cast<unsigned>(format) * 17u);
    constexpr int kDirections = 64;
    for (int trial = 0; trial < 8; ++trial)
    {
        const QLQuat q = ref::randomQuaternion(rng);
        std::vector<QLN::Vector3> world;
        std::vector<ref::Direction> directions;
        for (int k = 0; k < kDirections; ++k)
        {
            // The world vector is kept beside its encoded direction because the expected value is
            // found by rotating the vector first and encoding it afterwards.
            world.push_back(ref::randomUnitVector(rng));
            directions.push_back(ref::fromWorld(world.back()));
        }
        CoreError err = CoreError::NoError;
        auto rotator = QLN::CreateAmbiRotatorUPtr(err, kDirections, fmt(format));
        // Set before the first block, so the fade-in already leads to this rotation and the second
        // block is steady.
        rotator->setRotation(q);
        QLN::AudioBuffer<float> in(kDirections, channels), out(kDirections, channels);
        ref::fillEncoded(in, format, directions);
        ASSERT_EQ(rotator->process(out, in, kDirections), CoreError::NoError); // fades in
        ASSERT_EQ(rotator->process(out, in, kDirections), CoreError::NoError);
        for (int k = 0; k < kDirections; ++k)
        {
            const auto expected =
                ref::encode(format, ref::rotatedDirection(q, world[static_cast<std::size_t>(k)]));
            for (int c = 0; c < channels; ++c)
                ASSERT_NEAR(out.channels[c][k], expected[static_cast<std::size_t>(c)], 1e-5)
                    << "trial " << trial << " channel " << c;
        }
    }
}

TEST_P(AmbixRotation, EnergyOfEveryOrderIsKeptAndTheInverseUndoesIt)
{
    const int format = GetParam();
    const int channels = channelsOf(format);
    const int order = QLN::ambisonicOrder(fmt(format));
    std::mt19937 rng(99u + static_cast<unsigned>(format));
    constexpr int n = 100;
    for (int trial = 0; trial < 6; ++trial)
    {
        const QLQuat q = ref::randomQuaternion(rng);
        CoreError err = CoreError::NoError;
        auto forward = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
        auto backward = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
        forward->setRotation(q);
        // The conjugate of a unit quaternion is its inverse, so the second rotator should bring
        // back the input of the first.
        backward->setRotation(q.conjugate());
        QLN::AudioBuffer<float> in(n, channels), mid(n, channels), out(n, channels);
        ref::fillNoise(in, 40u + static_cast<unsigned>(trial));
        // In the first pass both rotators fade in and the result is attenuated twice. The second
        // pass overwrites mid and out with steady results, and only those are checked.
        for (int block = 0; block < 2; ++block)
        {
            forward->process(mid, in, n);
            backward->process(out, mid, n);
        }
        for (int k = 0; k < n; ++k)
        {
            for (int l = 0; l <= order; ++l)
            {
                double before = 0.0, after = 0.0;
                // Order l occupies the channels l^2 to l^2 + 2l, for example 4 to 8 for l = 2. The
                // sum of squares over such a group cannot change under a rotation.
                for (int c = l * l; c <= l * l + 2 * l; ++c)
                {
                    before += static_cast<double>(in.channels[c][k]) * in.channels[c][k];
                    after += static_cast<double>(mid.channels[c][k]) * mid.channels[c][k];
                }
                // The tolerance grows with the energy but never falls below 1e-5, so quiet samples
                // are not held to a limit beneath float rounding.
                ASSERT_NEAR(after, before, 1e-5 * std::max(1.0, before)) << "order " << l;
            }
            for (int c = 0; c < channels; ++c)
                ASSERT_NEAR(out.channels[c][k], in.channels[c][k], 1e-5) << "channel " << c;
        }
    }
}

TEST_P(AmbixRotation, FirstBlockFadesInThenIdentityIsBitTransparent)
{
    const int format = GetParam();
    const int channels = channelsOf(format);
    constexpr int n = 64;
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
    QLN::AudioBuffer<float> in(n, channels), out(n, channels);
    ref::fillNoise(in, 7);
    rotator->process(out, in, n);
    // The fade-in gain is k / n: sample 0 is silent, sample 32 is at half level and sample 63
    // reaches 63/64. Full level starts with the next block.
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < channels; ++c)
            ASSERT_NEAR(out.channels[c][k], in.channels[c][k] * static_cast<float>(k) / n, 1e-6);
    for (int block = 0; block < 3; ++block)
    {
        // Setting an equal rotation must not start a new ramp or disturb the exact pass-through.
        // Fresh noise in each block makes sure that stale output cannot pass.
        rotator->setRotation(QLQuat{}); // the same identity, set again
        ref::fillNoise(in, 8u + static_cast<unsigned>(block));
        rotator->process(out, in, n);
        EXPECT_TRUE(ref::bitIdentical(in, out, channels, n)) << "block " << block;
    }
}

TEST_P(AmbixRotation, RotationThatIsNotANumberKeepsTheLastOne)
{
    const int format = GetParam();
    const int channels = channelsOf(format);
    constexpr int n = 64;
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
    // The reference gets the same turn but none of the bad values. Both fade in together, so the
    // outputs can be compared from block 0 on.
    auto reference = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
    QLN::AudioBuffer<float> in(n, channels), out(n, channels), expected(n, channels);
    const QLQuat turn = QLQuat::fromEuler(0.2f, 1.1f, -0.4f);
    rotator->setRotation(turn);
    reference->setRotation(turn);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // Each entry has one component that is not finite: a NaN, a positive infinity and a negative
    // infinity.
    const QLQuat bad[] = {{nan, 0.0f, 0.0f, 1.0f}, {0.0f, inf, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, -inf}};
    for (int block = 0; block < 3; ++block)
    {
        ref::fillNoise(in, 20u + static_cast<unsigned>(block));
        rotator->setRotation(bad[block]);
        rotator->process(out, in, n);
        reference->process(expected, in, n);
        // Bit equality shows that the bad value is ignored as a whole: it neither alters the gains
        // nor starts a ramp or another fade-in.
        EXPECT_TRUE(ref::bitIdentical(expected, out, channels, n)) << "block " << block;
    }
}

// A change of rotation ramps every gain linearly across the next block: for a fixed source the output is
// the straight blend of the two rotated encodings. A 180-degree yaw jump thus makes no step at the block
// boundary.
TEST_P(AmbixRotation, ChangeRampsLinearlyAcrossTheNextBlock)
{
    const int format = GetParam();
    const int channels = channelsOf(format);
    constexpr int n = 131; // not a multiple of the vector width: the tail ramps too
    std::mt19937 rng(5u + static_cast<unsigned>(format));
    struct Change
    {
        QLQuat from;
        QLQuat to;
    };
    const std::vector<Change> changes = {
        {QLQuat{}, QLQuat::fromEuler(0.0f, kPi, 0.0f)},        // half a turn of yaw
        {QLQuat{}, QLQuat::fromEuler(0.0f, kPi / 2.0f, 0.0f)}, // gains that reach 0 ramp there
        {ref::randomQuaternion(rng), ref::randomQuaternion(rng)},
    };
    for (const Change& change : changes)
    {
        const QLN::Vector3 source = ref::randomUnitVector(rng);
        CoreError err = CoreError::NoError;
        auto rotator = QLN::CreateAmbiRotatorUPtr(err, n, fmt(format));
        rotator->setRotation(change.from);
        QLN::AudioBuffer<float> in(n, channels), before(n, channels), ramp(n, channels);
        // The same direction fills the whole block, so the input is constant and any movement in
        // the output comes from the gains.
        ref::fillEncoded(in, format, std::vector<ref::Direction>(n, ref::fromWorld(source)));
        // The first call fades in and the second is steady; before ends up holding the steady
        // block, whose last sample is needed for the boundary check.
        rotator->process(before, in, n);
        rotator->process(before, in, n);
        rotator->setRotation(change.to);
        rotator->process(ramp, in, n);
        const auto a = ref::encode(format, ref::rotatedDirection(change.from, source));
        const auto b = ref::encode(format, ref::rotatedDirection(change.to, source));
        double largestStep = 0.0, largestChange = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const auto cc = static_cast<std::size_t>(c);
            largestChange = std::max(largestChange, std::fabs(b[cc] - a[cc]));
            // The first candidate for the largest step is the one across the block boundary, from
            // the last steady sample to the first ramped one.
            largestStep = std::max(
                largestStep, std::fabs(static_cast<double>(ramp.channels[c][0]) - before.channels[c][n - 1]));
            for (int k = 0; k < n; ++k)
            {
                // t is 0 at the first sample, which still has the old rotation, and 130/131 at the
                // last. The new rotation is reached at the start of the following block.
                const double t = static_cast<double>(k) / n;
                ASSERT_NEAR(ramp.channels[c][k], (1.0 - t) * a[cc] + t * b[cc], 1e-5) << c << " " << k;
                if (k > 0)
                    largestStep = std::max(largestStep, std::fabs(static_cast<double>(ramp.channels[c][k]) -
                                                                  ramp.channels[c][k - 1]));
            }
        }
        // A straight ramp spreads the change evenly. A channel going from 1 to -1 may move by at
        // most 2 / 131, about 0.0153, per sample.
        EXPECT_LE(largestStep, largestChange / n + 1e-5);
    }
}

// The formats 4, 5 and 7 are the Ambix orders 1, 2 and 3; the hybrid format 1 behaves differently
// and has its own tests below.
INSTANTIATE_TEST_SUITE_P(Orders1To3, AmbixRotation, ::testing::Values(4, 5, 7));

TEST(AmbiRotator, QuarterTurnOfYawMovesAFrontSourceToTheRight)
{
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, 8, fmt(5));
    rotator->setRotation(QLQuat::fromEuler(0.0f, kPi / 2.0f, 0.0f));
    QLN::AudioBuffer<float> in(8, 9), out(8, 9);
    for (int k = 0; k < 8; ++k)
    {
        in.channels[0][k] = 1.0f;
        in.channels[3][k] = 1.0f; // straight ahead: only W and X
    }
    // The second call removes the fade-in. Input and gains are then constant, so any one sample,
    // here number 5, stands for the block.
    rotator->process(out, in, 8);
    rotator->process(out, in, 8);
    EXPECT_NEAR(out.channels[0][5], 1.0f, 1e-6);
    EXPECT_NEAR(out.channels[1][5], -1.0f, 1e-6); // Y negative: to the right
    EXPECT_NEAR(out.channels[3][5], 0.0f, 1e-6);
}

TEST(AmbiRotator, HybridFormatTurnsByTheYawOnly)
{
    constexpr int n = 32;
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, n, fmt(1));
    QLN::AudioBuffer<float> in(n, 8), out(n, 8);
    ref::fillNoise(in, 3);

    // Pitch only: yaw 0, the buffer is unchanged.
    rotator->setRotation(QLQuat::fromEuler(0.7f, 0.0f, 0.0f));
    // This is the rotator's first block and it must already match bit for bit, so the hybrid path
    // has no fade-in.
    ASSERT_EQ(rotator->process(out, in, n), CoreError::NoError);
    EXPECT_TRUE(ref::bitIdentical(in, out, 8, n));

    // A yaw of 40 degrees moves every source 40 degrees to the left (the hybrid frame's sense), with
    // pitch and roll ignored; the change ramps over one block, the next block is steady.
    const float yaw = 40.0f * kPi / 180.0f;
    rotator->setRotation(QLQuat::fromEuler(0.0f, yaw, 0.0f));
    std::vector<ref::Direction> directions;
    std::mt19937 rng(12);
    for (int k = 0; k < n; ++k)
        directions.push_back(ref::fromWorld(ref::randomUnitVector(rng)));
    ref::fillEncoded(in, 1, directions);
    // The first call ramps from yaw 0 to 40 degrees and is overwritten by the steady second one.
    rotator->process(out, in, n);
    rotator->process(out, in, n);
    for (int k = 0; k < n; ++k)
    {
        ref::Direction turned = directions[static_cast<std::size_t>(k)];
        // The expected azimuth grows with the yaw, whereas in the Ambix test above a positive yaw
        // moves a frontal source to the right.
        turned.phi += 40.0 * ref::kPi / 180.0;
        const auto expected = ref::encode(1, turned);
        for (int c = 0; c < 8; ++c)
            ASSERT_NEAR(out.channels[c][k], expected[static_cast<std::size_t>(c)], 1e-5) << c;
    }

    // In place gives the same.
    QLN::AudioBuffer<float> inPlace(n, 8);
    // Copied from the untouched input. The rotator is already steady at this yaw, so a third block
    // has no ramp and can match out exactly.
    for (int c = 0; c < 8; ++c)
        std::copy(in.channels[c], in.channels[c] + n, inPlace.channels[c]);
    EXPECT_EQ(rotator->processInPlace(inPlace, n), CoreError::NoError);
    EXPECT_TRUE(ref::bitIdentical(inPlace, out, 8, n));
}

TEST(AmbiRotator, HybridRampFromThePreviousYaw)
{
    constexpr int n = 50;
    QLN::AmbiRotatorImpl rotator(n, fmt(1));
    QLN::AudioBuffer<float> buffer(n, 8);
    ref::fill(buffer, 1.0f);
    rotator.setRotation(QLQuat::fromEuler(0.0f, 0.5f, 0.0f));
    ASSERT_EQ(rotator.processInPlace(buffer, n), CoreError::NoError);
    // Channel pair (1, 2) with cos and sin ramped separately from (1, 0) to (cos 0.5, sin 0.5).
    for (int k = 0; k < n; ++k)
    {
        // At k = 25, t is 0.5: the cosine gain is 1 + 0.5 * (0.8776 - 1) = 0.9388 and the sine
        // gain 0.2397. With ones as input, channel 1 becomes 0.6991 and channel 2 becomes 1.1785.
        const double t = static_cast<double>(k) / n;
        const double ci = 1.0 + t * (std::cos(0.5) - 1.0);
        const double si = t * std::sin(0.5);
        ASSERT_NEAR(buffer.channels[1][k], ci - si, 1e-6);
        ASSERT_NEAR(buffer.channels[2][k], ci + si, 1e-6);
        // Channel 4 turns by twice the yaw, hence cos and sin of 1.0 for a yaw of 0.5. These gains
        // are ramped on their own, not derived from the ramped single-angle pair.
        const double c2 = 1.0 + t * (std::cos(1.0) - 1.0);
        const double s2 = t * std::sin(1.0);
        ASSERT_NEAR(buffer.channels[4][k], c2 - s2, 1e-6);
        // Channels 0 and 3 do not depend on the yaw and must stay exactly as they were, even
        // during the ramp.
        ASSERT_EQ(buffer.channels[0][k], 1.0f);
        ASSERT_EQ(buffer.channels[3][k], 1.0f);
    }
}

TEST(AmbiRotator, Codes)
{
    CoreError err = CoreError::NoError;
    auto ambix = QLN::CreateAmbiRotatorUPtr(err, 16, fmt(5));
    auto hybrid = QLN::CreateAmbiRotatorUPtr(err, 16, fmt(1));
    QLN::AudioBuffer<float> nine(16, 9), six(16, 6), eight(16, 8);
    // In-place work is for the hybrid format only; an Ambix rotator refuses it even when the
    // buffer has enough channels.
    EXPECT_EQ(ambix->processInPlace(nine, 16), CoreError::BadAmbisonicsFormat);
    EXPECT_EQ(hybrid->processInPlace(six, 16), CoreError::NotEnoughChannels);
    EXPECT_EQ(hybrid->process(six, eight, 16), CoreError::NotEnoughChannels);
    EXPECT_EQ(ambix->process(nine, eight, 16), CoreError::NotEnoughChannels);
    EXPECT_EQ(ambix->process(eight, nine, 16), CoreError::NotEnoughChannels);
    // An empty block is accepted, here even with one buffer as both input and output.
    EXPECT_EQ(ambix->process(nine, nine, 0), CoreError::NoError);
}

TEST(AmbiRotator, HybridProcessReadsOnlyTheBlockOfTheInput)
{
    // An output longer than the input: only numSamples input samples are read (ASan watches).
    CoreError err = CoreError::NoError;
    auto rotator = QLN::CreateAmbiRotatorUPtr(err, 64, fmt(1));
    QLN::AudioBuffer<float> in(16, 8), out(64, 8);
    ref::fill(in, 1.0f);
    // The value 5 tells a cleared sample from one that was never written.
    ref::fill(out, 5.0f);
    EXPECT_EQ(rotator->process(out, in, 16), CoreError::NoError);
    // Channel 0 is not turned, so the last sample of the block carries the input's 1.0 through.
    EXPECT_EQ(out.channels[0][15], 1.0f);
    EXPECT_EQ(out.channels[0][16], 0.0f); // the output is cleared
}

TEST(AmbiRotator, MatrixIsBlockDiagonalAndOrthogonal)
{
    std::mt19937 rng(77);
    QLN::AmbiRotatorImpl rotator(16, fmt(7));
    rotator.setRotation(ref::randomQuaternion(rng));
    const float* m = rotator.getMatrix();
    const auto sparse = rotator.getSparseMatrix();
    EXPECT_LE(sparse.getCount(), 84);
    // 1 + 25 + 49 = 75 entries are expected at the least, so only the nine of the first-order
    // block may be missing from the sparse form.
    EXPECT_GE(sparse.getCount(), 75); // every entry of orders 2 and 3 is kept
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
        {
            // The integer part of the square root gives a channel's order: channels 4 to 8 give 2
            // and 9 to 15 give 3.
            const int lr = static_cast<int>(std::sqrt(r)), lc = static_cast<int>(std::sqrt(c));
            if (lr != lc)
            {
                ASSERT_EQ(m[r * 16 + c], 0.0f);
            }
            // Holds for entries left out of the sparse form too: looking them up must give the
            // same value as the dense matrix.
            EXPECT_EQ(sparse.get(r, c), m[r * 16 + c]);
            double dot = 0.0;
            for (int k = 0; k < 16; ++k)
                dot += static_cast<double>(m[r * 16 + k]) * m[c * 16 + k];
            // The dot product of two rows is 1 for a row with itself and 0 otherwise, which is
            // what makes the matrix orthogonal and its transpose its inverse.
            ASSERT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-6) << r << " " << c;
        }
}

} // namespace
