/*
 * Checks conversion between Ambisonics channel formats against encodings computed independently.
 * Most converter tests encode pseudo-random directions or plain values in a source format, run
 * them through a converter, and compare each output channel with the reference encoding in the
 * target format, or with silence where the source lacks the harmonic. Converters come either from
 * the factory, which reports refusals as error codes, or from the implementation class, whose
 * constructor throws and whose matrices and gain setters are reached directly. A converter keeps
 * its current conversion between calls, so the steps within a test depend on their order. The last
 * test works the sparse matrix by hand-computed numbers, without a converter.
 */
#include "renderer/AmbiConverter.h"
#include "ambisonics/AmbiConverterImpl.h"
#include "blocks/SparseMatrix.h"
#include "renderer/Exceptions.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using QLN::AmbisonicsFormat;
using QLN::CoreError;
namespace ref = AmbiProcessorReference;

using ref::channelsOf;
using ref::fmt;

// The generator is local and starts from the seed on each call, so one test's directions do not
// depend on which tests ran before it.
std::vector<ref::Direction> randomDirections(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<ref::Direction> directions;
    for (int i = 0; i < count; ++i)
        directions.push_back(ref::fromWorld(ref::randomUnitVector(rng)));
    return directions;
}

/** Does a source format carry harmonic (l, m)? */
bool carries(int format, std::pair<int, int> harmonic)
{
    // A linear search is enough here, as the list has one entry per channel.
    for (const auto& h : ref::harmonics(format))
        if (h == harmonic)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Every pair of convertible formats: supported pairs convert an encoded direction into the target format's
// own encoding of it (harmonics the source does not carry come out silent), with the W gains of the
// conversion table; the others are refused with -12 by the factory and by setConversion, which never throws.

struct PairCase
{
    int from;
    int to;
    float wGain; // 0: no conversion
};

// A pair missing from this table is expected to be refused, so a new conversion needs a row here.
// The gains are consistent with each other: 1 to 2 and 2 to 1 multiply to 1 (1.4472026 x
// 0.6909883), and going 1 to 2 to 5 gives 1.4472026 x 1.4142135 = 2.0466535, the direct gain of 1
// to 5. The vector is static, so references and pointers into it stay valid after the call.
const std::vector<PairCase>& supportedPairs()
{
    static const std::vector<PairCase> pairs = {
        {0, 0, 1.0f},       {1, 1, 1.0f},       {2, 2, 1.0f},        {3, 3, 1.0f},        {4, 4, 1.0f},
        {5, 5, 1.0f},       {7, 7, 1.0f},       {1, 2, 1.4472026f},  {1, 4, 2.0466535f},  {1, 5, 2.0466535f},
        {1, 7, 2.0466535f}, {2, 1, 0.6909883f}, {3, 1, 0.6909883f},  {2, 5, 1.4142135f},  {2, 7, 1.4142135f},
        {3, 5, 1.4142135f}, {3, 7, 1.4142135f}, {4, 1, 0.48860252f}, {5, 1, 0.48860252f}, {7, 1, 0.48860252f},
        {4, 5, 1.0f},       {4, 7, 1.0f},       {5, 4, 1.0f},        {7, 4, 1.0f},        {5, 7, 1.0f},
        {7, 5, 1.0f}};
    return pairs;
}

TEST(AmbiConverter, EveryPairOfFormatsAgainstTheClosedForms)
{
    // Seven formats give 49 ordered pairs, of which the table lists 26. Format 6 is left out here
    // and appears among the refused formats in the next test.
    const int formats[] = {0, 1, 2, 3, 4, 5, 7};
    const auto directions = randomDirections(64, 11);
    const int n = static_cast<int>(directions.size());
    int supportedCount = 0;
    for (int from : formats)
        for (int to : formats)
        {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
            const PairCase* pair = nullptr;
            // The loop variable must be a reference: the address kept in pair has to point into
            // the static table, not at a copy that ends with the iteration.
            for (const auto& p : supportedPairs())
                if (p.from == from && p.to == to)
                    pair = &p;

            // Starts as an error that neither branch expects, so the factory has to write the
            // result itself for the checks to pass.
            CoreError err = CoreError::UnknownError;
            auto converter = QLN::CreateAmbiConverterUPtr(err, fmt(from), fmt(to), false);
            if (pair == nullptr)
            {
                // Has to be checked before the second factory call below reuses err.
                EXPECT_EQ(err, CoreError::BadAmbisonicsFormat);
                EXPECT_EQ(converter, nullptr);
                // The operation refuses the pair too, without throwing.
                auto other = QLN::CreateAmbiConverterUPtr(err, fmt(4), fmt(5), false);
                ASSERT_NE(other, nullptr);
                // The object starts with the valid pair 4 to 5, so this reaches the refusal
                // through an existing converter instead of through construction.
                EXPECT_EQ(other->setConversion(fmt(from), fmt(to), false), CoreError::BadAmbisonicsFormat);
                continue;
            }
            ++supportedCount;
            ASSERT_EQ(err, CoreError::NoError);
            ASSERT_NE(converter, nullptr);
            EXPECT_EQ(converter->getInputFormat(), fmt(from));
            EXPECT_EQ(converter->getOutputFormat(), fmt(to));

            QLN::AudioBuffer<float> in(n, channelsOf(from));
            QLN::AudioBuffer<float> out(n, channelsOf(to));
            ref::fillEncoded(in, from, directions);
            ASSERT_EQ(converter->process(in, out, n), CoreError::NoError);

            const auto targetHarmonics = ref::harmonics(to);
            for (int k = 0; k < n; ++k)
            {
                const auto expected = ref::encode(to, directions[static_cast<std::size_t>(k)]);
                for (int c = 0; c < channelsOf(to); ++c)
                {
                    // From 4 to 5, for example, the four channels of orders 0 and 1 are carried
                    // and the five second-order channels must be silent.
                    const bool carried = carries(from, targetHarmonics[static_cast<std::size_t>(c)]);
                    const double want = carried ? expected[static_cast<std::size_t>(c)] : 0.0;
                    ASSERT_NEAR(out.channels[c][k], want, 2e-6) << "channel " << c << " sample " << k;
                }
            }

            // One entry per output row at most, and the W gain of the table.
            QLN::AmbiConverterImpl impl(fmt(from), fmt(to), false);
            // The converter above is only used through its public interface; the matrices are read
            // from an implementation object built for the same pair.
            const auto& m = impl.getWeightedMatrix();
            // The distance between a row's begin and end is its number of stored entries. With one
            // at most, an output channel is a scaled copy of a single input channel; with none it
            // is silent.
            for (int r = 0; r < m.getNumRows(); ++r)
                EXPECT_LE(m.rowEnd(r) - m.rowBegin(r), 1) << "row " << r;
            EXPECT_FLOAT_EQ(m.get(0, 0), pair->wGain);
            // No gain or envelopment has been set, so the weighted matrix must hold exactly the
            // unweighted W gain.
            EXPECT_EQ(impl.getDenseMatrix()[0], m.get(0, 0));
        }
    // Fails if the table has a duplicate row or a row with a format outside the list above, since
    // such a row would not be counted in the loop.
    EXPECT_EQ(supportedCount, static_cast<int>(supportedPairs().size()));
}

TEST(AmbiConverter, RefusedFormatsAndPairs)
{
    struct Case
    {
        int from;
        int to;
    };
    // 6, -1 and 8 are refused as formats, on either side of the pair. The last three cases use
    // formats that do convert elsewhere and are refused only as a combination.
    for (const Case c : {Case{6, 5}, Case{5, 6}, Case{-1, 5}, Case{5, 8}, Case{2, 4}, Case{1, 3}, Case{0, 4}})
    {
        // Starts as success, so a factory that returned null without setting the code would fail
        // the next check.
        CoreError err = CoreError::NoError;
        EXPECT_EQ(QLN_CreateAmbiConverter(&err, fmt(c.from), fmt(c.to), false), nullptr);
        EXPECT_EQ(err, CoreError::BadAmbisonicsFormat) << c.from << " to " << c.to;
    }
    // The error text names the operation and the source format's line.
    try
    {
        // Built directly, the refusal arrives as an exception; the factory turns the same refusal
        // into a code and a null pointer.
        QLN::AmbiConverterImpl impl(fmt(2), fmt(4), false);
        FAIL() << "2 to 4 was accepted";
    }
    catch (const QLN::BadAmbisonicsFormatException& e)
    {
        // The whole text is compared, number included, so a change to the wording or to the number
        // in the message has to be repeated here.
        EXPECT_STREQ(e.what(), "Bad Ambisonics format. Line: 267 at: setConversion");
    }
}

TEST(AmbiConverter, BadFormatChangesNothingButRefusedPairSilencesUntilASuccess)
{
    CoreError err = CoreError::UnknownError;
    auto converter = QLN::CreateAmbiConverterUPtr(err, fmt(4), fmt(5), false);
    ASSERT_NE(converter, nullptr);
    QLN::AudioBuffer<float> in(16, 16);
    QLN::AudioBuffer<float> out(16, 16);
    ref::fill(in, 0.5f);

    // A format outside the table: refused, the 4 to 5 conversion stays.
    EXPECT_EQ(converter->setConversion(fmt(6), fmt(5), false), CoreError::BadAmbisonicsFormat);
    // The stored format must still be 4, and the sound check after it shows that the matrix was
    // kept as well, not just the format fields.
    EXPECT_EQ(converter->getInputFormat(), fmt(4));
    converter->process(in, out, 16);
    EXPECT_EQ(out.channels[3][5], 0.5f);

    // A pair without a conversion: refused, silence, and asking again is refused again (not "free").
    EXPECT_EQ(converter->setConversion(fmt(2), fmt(4), false), CoreError::BadAmbisonicsFormat);
    converter->process(in, out, 16);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out.channels[c][3], 0.0f);
    // Asking again for the values of the last call is cheap after a success. This repeat makes
    // sure that a refused pair is not remembered in a way that lets the second request pass as
    // already done.
    EXPECT_EQ(converter->setConversion(fmt(2), fmt(4), false), CoreError::BadAmbisonicsFormat);

    // Leaves the silent state: one accepted pair is enough to make the same object produce sound
    // again.
    EXPECT_EQ(converter->setConversion(fmt(4), fmt(4), false), CoreError::NoError);
    converter->process(in, out, 16);
    EXPECT_EQ(out.channels[2][7], 0.5f);
    EXPECT_EQ(converter->setConversion(fmt(4), fmt(4), false), CoreError::NoError); // same values: free
}

TEST(AmbiConverter, RoundTrips)
{
    const auto directions = randomDirections(32, 5);
    const int n = static_cast<int>(directions.size());
    CoreError err = CoreError::NoError;

    // 4 -> 5 -> 4 returns the first order; 1 -> 5 -> 1 the eight hybrid channels.
    for (const auto& chain :
         std::vector<std::vector<int>>{{4, 5, 4}, {1, 5, 1}, {1, 7, 1}, {5, 7, 5}, {2, 5, 1}})
    {
        SCOPED_TRACE(std::to_string(chain[0]) + " " + std::to_string(chain[1]) + " " +
                     std::to_string(chain[2]));
        auto there = QLN::CreateAmbiConverterUPtr(err, fmt(chain[0]), fmt(chain[1]), false);
        auto back = QLN::CreateAmbiConverterUPtr(err, fmt(chain[1]), fmt(chain[2]), false);
        ASSERT_TRUE(there && back);
        // Sixteen channels are enough for the widest format, so the same buffer sizes serve all
        // the chains.
        QLN::AudioBuffer<float> a(n, 16), b(n, 16), c(n, 16);
        ref::fillEncoded(a, chain[0], directions);
        there->process(a, b, n);
        back->process(b, c, n);
        const auto targetHarmonics = ref::harmonics(chain[2]);
        for (int k = 0; k < n; ++k)
        {
            const auto expected = ref::encode(chain[2], directions[static_cast<std::size_t>(k)]);
            for (int ch = 0; ch < channelsOf(chain[2]); ++ch)
            {
                const auto h = targetHarmonics[static_cast<std::size_t>(ch)];
                // A harmonic has to survive both legs. In 2 to 5 to 1 the source has only orders 0
                // and 1, so the four second-order hybrid channels must be silent, while W ends up
                // with 1.4142135 x 0.48860252 = 0.6909883, the direct gain of 2 to 1.
                const double want = carries(chain[0], h) && carries(chain[1], h)
                                        ? expected[static_cast<std::size_t>(ch)]
                                        : 0.0;
                ASSERT_NEAR(c.channels[ch][k], want, 2e-6) << ch;
            }
        }
    }

    // 2 -> 5 -> 4: W times sqrt 2 and X, Y, Z in ACN order.
    {
        auto there = QLN::CreateAmbiConverterUPtr(err, fmt(2), fmt(5), false);
        auto back = QLN::CreateAmbiConverterUPtr(err, fmt(5), fmt(4), false);
        QLN::AudioBuffer<float> a(4, 4), b(4, 9), c(4, 4);
        // Distinct values per channel make a wrong channel order visible; only sample 0 is filled,
        // and both calls process one sample.
        for (int ch = 0; ch < 4; ++ch)
            a.channels[ch][0] = static_cast<float>(ch + 1); // W 1, X 2, Y 3, Z 4
        there->process(a, b, 1);
        back->process(b, c, 1);
        EXPECT_FLOAT_EQ(c.channels[0][0], 1.4142135f);
        EXPECT_EQ(c.channels[1][0], 3.0f); // Y
        EXPECT_EQ(c.channels[2][0], 4.0f); // Z
        EXPECT_EQ(c.channels[3][0], 2.0f); // X
    }

    // 5 -> 1 -> 5 keeps everything but ACN 6, which comes back silent.
    {
        auto there = QLN::CreateAmbiConverterUPtr(err, fmt(5), fmt(1), false);
        auto back = QLN::CreateAmbiConverterUPtr(err, fmt(1), fmt(5), false);
        QLN::AudioBuffer<float> a(n, 9), b(n, 8), c(n, 9);
        // Noise is used instead of an encoded direction, so the channels are not tied together by
        // the harmonics of one source. W returns to its level because 0.48860252 x 2.0466535 is 1.
        ref::fillNoise(a, 3);
        there->process(a, b, n);
        back->process(b, c, n);
        for (int k = 0; k < n; ++k)
            for (int ch = 0; ch < 9; ++ch)
                ASSERT_NEAR(c.channels[ch][k], ch == 6 ? 0.0f : a.channels[ch][k], 2e-6) << ch;
    }
}

TEST(AmbiConverter, OrderGainsAndEnvelopment)
{
    struct Case
    {
        int from;
        int to;
        float decibels;
        float envelopment;
        std::vector<float> orderWeights; // by order of the output rows
    };
    // 6 dB is a factor of 10^(6/20) = 1.9952623 on first order and its square, 3.9810717, on
    // second order; W and third order stay at 1. An envelopment of 0.1 leaves the weights alone,
    // 0.6 raises W to 1.5 and brings second and third order to 0, and 0 lowers W and raises the
    // higher orders.
    const Case cases[] = {
        {5, 5, 6.0f, 0.1f, {1.0f, 1.9952623f, 3.9810717f}},
        {7, 7, 6.0f, 0.1f, {1.0f, 1.9952623f, 3.9810717f, 1.0f}},
        {5, 5, 0.0f, 0.6f, {1.5f, 0.5f, 0.0f}},
        {7, 7, 0.0f, 0.0f, {0.9f, 1.1f, 1.3f, 1.5f}},
        // Hybrid input into more rows than it has channels: ACN 8 takes the second-order weight too.
        {1, 5, 6.0f, 0.1f, {1.0f, 1.9952623f, 3.9810717f}},
        {1, 7, 0.0f, 0.6f, {1.5f, 0.5f, 0.0f, 0.0f}},
    };
    const auto directions = randomDirections(16, 9);
    const int n = static_cast<int>(directions.size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        QLN::AmbiConverterImpl converter(fmt(c.from), fmt(c.to), false);
        // Both setters run after construction, so they have to act on the conversion that is
        // already in place.
        converter.setGainDecibels(c.decibels);
        converter.setEnvelopment(c.envelopment);
        QLN::AudioBuffer<float> in(n, channelsOf(c.from)), out(n, channelsOf(c.to));
        ref::fillEncoded(in, c.from, directions);
        converter.process(in, out, n);
        const auto targetHarmonics = ref::harmonics(c.to);
        for (int k = 0; k < n; ++k)
        {
            const auto expected = ref::encode(c.to, directions[static_cast<std::size_t>(k)]);
            for (int ch = 0; ch < channelsOf(c.to); ++ch)
            {
                const auto h = targetHarmonics[static_cast<std::size_t>(ch)];
                // The first member of the harmonic is its order and indexes the weights, so a case
                // needs one weight for each order of its target format: three for 5, four for 7.
                const double want = carries(c.from, h) ? expected[static_cast<std::size_t>(ch)] *
                                                             c.orderWeights[static_cast<std::size_t>(h.first)]
                                                       : 0.0;
                // Wider than in the unweighted tests, since weights up to about 4 enlarge the
                // rounding error too.
                ASSERT_NEAR(out.channels[ch][k], want, 1e-5) << "channel " << ch;
            }
        }
    }
}

TEST(AmbiConverter, ReorderedHybridInput)
{
    const auto directions = randomDirections(8, 21);
    const int n = static_cast<int>(directions.size());
    QLN::AudioBuffer<float> hybrid(n, 8), shuffled(n, 8), plain(n, 16), reordered(n, 16);
    ref::fillEncoded(hybrid, 1, directions);
    // Read order of the flag: W, H2, H1, H7, H3, H4, H5, H6.
    const int source[8] = {0, 2, 1, 7, 3, 4, 5, 6};
    // Channel c of the shuffled buffer receives channel source[c] of the normal one: shuffled
    // channel 3 holds H7 and channel 4 holds H3. A flagged converter has to undo this to match the
    // unflagged one.
    for (int c = 0; c < 8; ++c)
        std::copy(hybrid.channels[source[c]], hybrid.channels[source[c]] + n, shuffled.channels[c]);
    for (int to : {1, 5, 7})
    {
        CoreError err = CoreError::NoError;
        auto normal = QLN::CreateAmbiConverterUPtr(err, fmt(1), fmt(to), false);
        auto flagged = QLN::CreateAmbiConverterUPtr(err, fmt(1), fmt(to), true);
        normal->process(hybrid, plain, n);
        flagged->process(shuffled, reordered, n);
        // Exact equality is expected because both paths should apply the same gains to the same
        // samples, only read from other channels. Channels beyond the target format are not
        // compared.
        EXPECT_TRUE(ref::bitIdentical(plain, reordered, channelsOf(to), n)) << to;
    }
    // Four output channels: the flag has no effect.
    CoreError err = CoreError::NoError;
    auto flagged = QLN::CreateAmbiConverterUPtr(err, fmt(1), fmt(4), true);
    auto normal = QLN::CreateAmbiConverterUPtr(err, fmt(1), fmt(4), false);
    normal->process(hybrid, plain, n);
    // Both converters get the unshuffled input here. If the flag still reordered, first-order
    // channels would come from the wrong inputs and the outputs would differ.
    flagged->process(hybrid, reordered, n);
    EXPECT_TRUE(ref::bitIdentical(plain, reordered, 4, n));
}

TEST(AmbiConverter, ProcessLimits)
{
    CoreError err = CoreError::NoError;
    auto converter = QLN::CreateAmbiConverterUPtr(err, fmt(5), fmt(4), false);
    // The output is two channels wider than format 4 needs, to show what happens to the surplus;
    // the narrow buffer has one channel too few for it, and six too few as input for format 5.
    QLN::AudioBuffer<float> in(8, 9), out(8, 6), narrow(8, 3);
    ref::fill(in, 1.0f);
    ref::fill(out, 7.0f);
    EXPECT_EQ(converter->process(in, out, 8), CoreError::NoError);
    EXPECT_EQ(out.channels[3][7], 1.0f);
    EXPECT_EQ(out.channels[4][0], 7.0f); // beyond the format: untouched
    EXPECT_EQ(out.channels[5][7], 7.0f);
    EXPECT_EQ(converter->process(in, narrow, 8), CoreError::NotEnoughChannels);
    // This refusal must also leave the output alone, as the last check of the test still looks for
    // a sample written by the first call.
    EXPECT_EQ(converter->process(narrow, out, 8), CoreError::NotEnoughChannels);
    // More samples than the buffers hold: cut to their length.
    QLN::AudioBuffer<float> shortIn(4, 9);
    // The short input is never filled and counts as silence, so the four samples that are
    // converted overwrite the earlier 1 with 0.
    EXPECT_EQ(converter->process(shortIn, out, 100), CoreError::NoError);
    EXPECT_EQ(out.channels[0][3], 0.0f);
    // Sample 4 lies past the end of the short input and keeps the 1 from the first call.
    EXPECT_EQ(out.channels[0][4], 1.0f);
}

// ---------------------------------------------------------------------------------------------------------
// The sparse matrix on its own.

TEST(SparseMatrix, BuildMultiplyScaleAndDense)
{
    QLN::SparseMatrix a(3, 3, true, 5);
    a.append(0, 1, 2.0f);
    a.append(0, 2, 0.0f); // skipped
    const float block[4] = {1.0f, 0.0f, 3.0f, 4.0f};
    // The block is read row by row and placed with its corner at row 1, column 0. Its zero is
    // skipped as in append, so it adds three entries and the count becomes 4.
    a.insertBlock(block, 2, 2, 1, 0);
    EXPECT_EQ(a.getCount(), 4);
    float dense[9];
    a.toDense(dense);
    const float expectedA[9] = {0, 2, 0, 1, 0, 0, 3, 4, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dense[i], expectedA[i]) << i;

    QLN::SparseMatrix b(3, 2, false, 0);
    b.append(0, 0, 1.0f);
    b.append(1, 1, 5.0f);
    // This 7 must not show up in the product: it would need an entry in column 2 of a, and the
    // only one offered there was the skipped zero.
    b.append(2, 0, 7.0f);
    QLN::SparseMatrix product(3, 2, true, 6);
    product.multiply(a, b);
    float p[6];
    product.toDense(p);
    // a x b computed by hand.
    const float expectedP[6] = {0, 10, 1, 0, 3, 20};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p[i], expectedP[i]) << i;

    const float weights[3] = {2.0f, 0.5f, 1.0f};
    // Scales in place, one weight per row: the 10 in row 0 becomes 20, the 1 in row 1 becomes 0.5,
    // and row 2 stays.
    product.scaleRows(weights, 3);
    EXPECT_EQ(product.get(0, 1), 20.0f);
    EXPECT_EQ(product.get(1, 0), 0.5f);
    EXPECT_EQ(product.get(2, 1), 20.0f);
    // Column 7 is outside the two columns of the matrix and reads as 0, like an entry that is not
    // stored.
    EXPECT_EQ(product.get(2, 7), 0.0f);

    QLN::SparseMatrix copy = product;
    EXPECT_EQ(copy.getCount(), product.getCount());
    EXPECT_EQ(copy.get(2, 0), 3.0f);

    QLN::SparseMatrix fixed(2, 2, true, 4);
    // Unlike append, this stores the zero as a real entry, so row 0 has length 1 and the count
    // includes it.
    fixed.appendKeepingZero(0, 0, 0.0f);
    fixed.appendKeepingZero(1, 1, 1.0f);
    EXPECT_EQ(fixed.getCount(), 2);
    EXPECT_EQ(fixed.rowEnd(0) - fixed.rowBegin(0), 1);
}

} // namespace
