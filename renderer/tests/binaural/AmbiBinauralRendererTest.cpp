/*
 * Tests a renderer that filters second- or third-order ambisonic channels into two ears, along
 * with its response tables and factories. Seeded noise is cut into blocks by render, passed
 * through process, and compared with a plain double-precision convolution or with a second
 * renderer. The renderer keeps filter history between calls, so block order matters and
 * comparisons start from fresh instances. Many rendering tests run once per available instruction
 * set by switching a process-wide processor flag, which is restored afterwards. The remaining
 * tests cover format changes, silent harmonics and unusable buffers.
 */
#include "renderer/AmbiBinauralRenderer.h"
#include "binaural/AmbiBinauralRendererImpl.h"
#include "data/AmbiBinauralIrs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace
{

using QLN::AmbiBinauralIrs;
using QLN::AmbiBinauralRenderer;
using QLN::AmbisonicsFormat;
using QLN::AudioBuffer;
using QLN::CoreError;

using Signal = std::vector<std::vector<float>>; // channels x samples

// Finds the order n as the largest value with n * n <= acn, then subtracts the index of that
// order's centre, n * n + n. ACN 7 gives n = 2 and degree 7 - 4 - 2 = 1; ACN 1 gives n = 1 and
// degree -1.
int degreeOf(int acn)
{
    int n = 0;
    while ((n + 1) * (n + 1) <= acn)
        ++n;
    return acn - n * n - n;
}

// The seed alone determines the sequence within one build, and samples are drawn channel by
// channel. Tests use different seeds so that their signals are unrelated.
Signal noise(int channels, int samples, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Signal s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples)));
    for (auto& channel : s)
        for (float& v : channel)
            v = dist(rng);
    return s;
}

Signal silence(int channels, int samples)
{
    return Signal(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples), 0.0f));
}

std::unique_ptr<AmbiBinauralRenderer> makeRenderer(float rate, int bufferSize, AmbisonicsFormat format)
{
    // Starting from an error value makes the check meaningful: the factory has to write NoError
    // itself for it to pass.
    CoreError err = CoreError::UnknownError;
    auto renderer = QLN::CreateAmbiBinauralRendererUptr(err, rate, bufferSize, format);
    EXPECT_EQ(err, CoreError::NoError);
    return renderer;
}

// Renders a whole signal through the renderer in blocks of the given sizes (cycled), each block through
// buffer views at the block's offset. Returns the two ears.
Signal render(AmbiBinauralRenderer& renderer, Signal& in, const std::vector<int>& blocks)
{
    // The length is taken from channel 0, so the channels must be equally long. The renderer is
    // not reset here, which lets a test call this repeatedly to continue one stream.
    const int total = static_cast<int>(in[0].size());
    Signal out = silence(2, total);
    int offset = 0;
    for (size_t b = 0; offset < total; ++b)
    {
        // The final block is shortened to what is left. With 1000 samples and sizes 256, 17, 100
        // the seventh block starts at 746 and gets 254 samples. Block sizes must be at least 1,
        // since a zero would never advance the offset.
        const int n = std::min(blocks[b % blocks.size()], total - offset);
        // The views work on these pointer arrays, so the arrays have to live until process
        // returns. They are rebuilt for each block because the pointers move with the offset.
        std::vector<float*> inPtr, outPtr;
        for (auto& channel : in)
            inPtr.push_back(channel.data() + offset);
        for (auto& channel : out)
            outPtr.push_back(channel.data() + offset);
        const AudioBuffer<float> inView(inPtr.data(), static_cast<int>(inPtr.size()), n);
        AudioBuffer<float> outView(outPtr.data(), 2, n);
        EXPECT_EQ(renderer.process(inView, outView, n), CoreError::NoError);
        offset += n;
    }
    return out;
}

// Independent reference: each channel convolved in double with its harmonic's response, the harmonics of
// degree m >= 0 summed into S, those of degree m < 0 into A; left = S + A, right = S - A.
std::vector<std::vector<double>> directConvolution(const AmbiBinauralIrs& irs, const Signal& in)
{
    const size_t total = in[0].size();
    std::vector<double> s(total, 0.0), a(total, 0.0);
    for (int k = 0; k < irs.numHarmonics; ++k)
    {
        // Harmonics of negative degree carry the sine terms, which change sign when left and right
        // are mirrored. Keeping them in their own sum lets one response per harmonic serve both
        // ears.
        auto& sum = degreeOf(k) < 0 ? a : s;
        for (size_t i = 0; i < total; ++i)
        {
            double acc = 0.0;
            // The bound j <= i treats the input before the first sample as silence, which matches
            // a newly created renderer whose history is empty.
            for (int j = 0; j < irs.irLength[k] && static_cast<size_t>(j) <= i; ++j)
                acc += static_cast<double>(irs.ir[k][j]) *
                       in[static_cast<size_t>(k)][i - static_cast<size_t>(j)];
            sum[i] += acc;
        }
    }
    std::vector<std::vector<double>> ears(2, std::vector<double>(total));
    for (size_t i = 0; i < total; ++i)
    {
        // Mirroring the head keeps the symmetric part and negates the antisymmetric one, so the
        // ears differ only in the sign of the second term.
        ears[0][i] = s[i] + a[i];
        ears[1][i] = s[i] - a[i];
    }
    return ears;
}

// Gives the largest magnitude over both ears, so that tolerances can be set relative to the signal
// level.
double peak(const std::vector<std::vector<double>>& x)
{
    double p = 0.0;
    for (const auto& c : x)
        for (double v : c)
            p = std::max(p, std::fabs(v));
    return p;
}

// Runs a test body once with the SSE kernels and filters and once with the AVX ones (where the processor
// has them), restoring the processor test afterwards.
template <typename Body> void forEachKernelSet(Body body)
{
    const int saved = QLN::DspOps::cachedProcessorTest();
    // The result doubles as the loop limit: 0 runs only the SSE pass, and 1 adds the AVX pass.
    const int available = QLN::DspOps::hasAvx2();
    for (int avx = 0; avx <= available; ++avx)
    {
        SCOPED_TRACE(avx ? "AVX" : "SSE");
        // The flag is set before the body runs, and the bodies create their renderers inside it,
        // so construction and processing both see the same setting.
        QLN::DspOps::setCachedProcessorTest(avx);
        body();
    }
    // An ASSERT that fails inside the body returns only from that lambda, so this line is still
    // reached and later tests find the original setting.
    QLN::DspOps::setCachedProcessorTest(saved);
}

// ---------------------------------------------------------------------------------------------------------
// Response sets

struct SetCase
{
    int order;
    float rate;
    std::vector<int> taps;
};

// Tap counts are listed per harmonic in ACN order, nine or sixteen to a row. They grow with the
// sample rate because the responses span a similar time: 161 taps at 44100 Hz last 3.65 ms and 742
// taps at 192000 Hz last 3.86 ms.
const SetCase kSetCases[] = {
    {2, 44100.0f, {161, 165, 163, 69, 65, 160, 164, 64, 166}},
    {2, 48000.0f, {180, 184, 181, 77, 80, 179, 183, 84, 185}},
    {2, 96000.0f, {381, 388, 383, 174, 180, 378, 386, 188, 390}},
    {2, 192000.0f, {742, 755, 747, 329, 340, 736, 752, 356, 759}},
    {3, 44100.0f, {161, 165, 164, 69, 68, 160, 164, 64, 166, 156, 66, 158, 161, 79, 69, 74}},
    {3, 48000.0f, {180, 183, 182, 77, 73, 179, 183, 84, 185, 175, 104, 175, 179, 142, 91, 73}},
    {3, 96000.0f, {381, 387, 385, 174, 175, 378, 386, 188, 390, 370, 228, 370, 379, 304, 202, 175}},
    {3, 192000.0f, {742, 755, 750, 329, 331, 735, 752, 356, 760, 721, 436, 721, 738, 588, 385, 331}},
};

// Order 2 selects the second-order tables; any other value falls through to the third-order ones.
AmbiBinauralIrs setOf(int order, float rate)
{
    return order == 2 ? QLN::getAmbiBinauralIrs2OA(rate) : QLN::getAmbiBinauralIrs3OA(rate);
}

TEST(AmbiBinauralIrs, EverySetHasItsTapCountsAlignedFiniteResponses)
{
    for (const SetCase& c : kSetCases)
    {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " at " << c.rate);
        const AmbiBinauralIrs irs = setOf(c.order, c.rate);
        // These are ASSERTs because the loops below rely on them: a missing set has null pointers,
        // and a wrong harmonic count would run past the arrays.
        ASSERT_EQ(irs.order, c.order);
        ASSERT_EQ(irs.numHarmonics, (c.order + 1) * (c.order + 1));
        ASSERT_NE(irs.ir, nullptr);
        ASSERT_NE(irs.irLength, nullptr);
        EXPECT_EQ(std::vector<int>(irs.irLength, irs.irLength + irs.numHarmonics), c.taps);
        double energy = 0.0;
        for (int k = 0; k < irs.numHarmonics; ++k)
        {
            ASSERT_NE(irs.ir[k], nullptr);
            // Aligned SSE loads need addresses that are multiples of 16 bytes, so each response
            // must start on such a boundary.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(irs.ir[k]) % 16, 0u) << "harmonic " << k;
            for (int j = 0; j < irs.irLength[k]; ++j)
            {
                ASSERT_TRUE(std::isfinite(irs.ir[k][j]));
                energy += irs.ir[k][j] * irs.ir[k][j];
            }
        }
        // A table of zeros would pass the finiteness and length checks; requiring some total
        // energy rules that out.
        EXPECT_GT(energy, 0.01);
    }
}

TEST(AmbiBinauralIrs, ThirdOrderSetsHaveTheirOwnFirstNineResponses)
{
    // This compares addresses, not sample values: the third-order set must not point at the
    // second-order set's response for harmonic 0.
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        EXPECT_NE(QLN::getAmbiBinauralIrs2OA(rate).ir[0], QLN::getAmbiBinauralIrs3OA(rate).ir[0]);
}

TEST(AmbiBinauralIrs, OtherRatesHaveNoSet)
{
    // Near 48000 neighbouring floats are 1/256 apart, so 47999.996 and 48000.004 are the values
    // immediately beside it. Rejecting them means the rate has to match exactly, without a
    // tolerance or rounding.
    for (float rate : {22050.0f, 47999.996f, 48000.004f, 88200.0f, 0.0f, -48000.0f,
                       std::numeric_limits<float>::quiet_NaN()})
        for (int order : {2, 3})
        {
            const AmbiBinauralIrs irs = setOf(order, rate);
            EXPECT_EQ(irs.order, -1) << rate;
            EXPECT_EQ(irs.numHarmonics, 0);
            EXPECT_EQ(irs.ir, nullptr);
            EXPECT_EQ(irs.irLength, nullptr);
        }
}

// ---------------------------------------------------------------------------------------------------------
// Factories

struct FactoryCase
{
    // The name becomes the suffix of the test's name, so it must be unique and made only of
    // letters, digits and underscores.
    const char* name;
    float rate;
    int bufferSize;
    int format;
    CoreError expected;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the structure.
void PrintTo(const FactoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class AmbiBinauralFactory : public testing::TestWithParam<FactoryCase>
{
};

TEST_P(AmbiBinauralFactory, ReportsTheCodeAndBuildsExactlyOnSuccess)
{
    const FactoryCase& c = GetParam();
    CoreError err = CoreError::HrtfTableNotGenerated; // a stale value that success must overwrite
    // The exported function hands ownership to the caller through a raw pointer, which is null on
    // failure, so the delete below is harmless in either case. The same arguments then go through
    // the unique_ptr version, which must report the same code.
    AmbiBinauralRenderer* raw =
        QLN_CreateAmbiBinauralRenderer(&err, c.rate, c.bufferSize, static_cast<AmbisonicsFormat>(c.format));
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(raw != nullptr, c.expected == CoreError::NoError);
    delete raw;

    err = CoreError::UnknownError;
    auto owned = QLN::CreateAmbiBinauralRendererUptr(err, c.rate, c.bufferSize,
                                                     static_cast<AmbisonicsFormat>(c.format));
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(owned == nullptr, err != CoreError::NoError);
}

// Format 4 is accepted at construction, although setAmbisonicsFormat refuses it later. A buffer
// size of 1 is the smallest one shown to work, while 0 and negative sizes are rejected.
INSTANTIATE_TEST_SUITE_P(
    Codes, AmbiBinauralFactory,
    testing::Values(FactoryCase{"Rate48k", 48000.0f, 512, 7, CoreError::NoError},
                    FactoryCase{"Rate44k", 44100.0f, 64, 5, CoreError::NoError},
                    FactoryCase{"Rate96k", 96000.0f, 1, 7, CoreError::NoError},
                    FactoryCase{"Rate192k", 192000.0f, 4096, 5, CoreError::NoError},
                    FactoryCase{"FormatFourIsStored", 48000.0f, 256, 4, CoreError::NoError},
                    FactoryCase{"Rate22k", 22050.0f, 512, 7, CoreError::BadSampleRate},
                    FactoryCase{"RateZero", 0.0f, 512, 7, CoreError::BadSampleRate},
                    FactoryCase{"RateNearly48k", 48000.004f, 512, 7, CoreError::BadSampleRate},
                    FactoryCase{"BufferZero", 48000.0f, 0, 7, CoreError::BadBufferSize},
                    FactoryCase{"BufferNegative", 48000.0f, -64, 5, CoreError::BadBufferSize}),
    [](const testing::TestParamInfo<FactoryCase>& info) { return info.param.name; });

// A caller may decline the error code. The returned pointer alone then tells the outcome: an
// object to delete on success and null for an unsupported rate.
TEST(AmbiBinauralFactory, NullErrorPointerIsAccepted)
{
    delete QLN_CreateAmbiBinauralRenderer(nullptr, 48000.0f, 64, AmbisonicsFormat::AmbixThirdOrder);
    EXPECT_EQ(QLN_CreateAmbiBinauralRenderer(nullptr, 22050.0f, 64, AmbisonicsFormat::AmbixThirdOrder),
              nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Rendering

struct OrderCase
{
    AmbisonicsFormat format;
    int order;
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << "order " << c.order;
}

class AmbiBinauralRendering : public testing::TestWithParam<OrderCase>
{
  protected:
    // An order has (order + 1)² harmonics: 9 channels for the second and 16 for the third.
    int channels() const { return (GetParam().order + 1) * (GetParam().order + 1); }
};

TEST_P(AmbiBinauralRendering, OmnidirectionalInputGivesIdenticalEars)
{
    forEachKernelSet(
        [&]
        {
            auto renderer = makeRenderer(48000.0f, 256, GetParam().format);
            Signal in = silence(channels(), 1000);
            in[0] = noise(1, 1000, 3)[0];
            const Signal out = render(*renderer, in, {256, 17, 100});
            // With only harmonic 0 sounding, the antisymmetric sum is zero and both ears equal the
            // symmetric sum, so even the last bit has to agree. The level check after it is needed
            // because two silent ears would also be equal.
            EXPECT_EQ(out[0], out[1]);
            EXPECT_GT(*std::max_element(out[0].begin(), out[0].end()), 0.01f);
        });
}

TEST_P(AmbiBinauralRendering, NegativeDegreeInputGivesOppositeEars)
{
    forEachKernelSet(
        [&]
        {
            auto renderer = makeRenderer(44100.0f, 128, GetParam().format);
            Signal in = noise(channels(), 700, 5);
            // Clears the harmonics of degree 0 and above, which leaves ACN 1, 4 and 5 in second
            // order and also 9, 10 and 11 in third order. The symmetric sum is then zero, so the
            // right ear is the exact negation of the left.
            for (int k = 0; k < channels(); ++k)
                if (degreeOf(k) >= 0)
                    std::fill(in[k].begin(), in[k].end(), 0.0f);
            const Signal out = render(*renderer, in, {128, 60});
            for (size_t i = 0; i < out[0].size(); ++i)
                ASSERT_EQ(out[1][i], -out[0][i]) << i;
            EXPECT_GT(*std::max_element(out[0].begin(), out[0].end()), 0.01f);
        });
}

TEST_P(AmbiBinauralRendering, EqualsDirectConvolutionOfTheResponses)
{
    forEachKernelSet(
        [&]
        {
            for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
            {
                SCOPED_TRACE(rate);
                auto renderer = makeRenderer(rate, 512, GetParam().format);
                Signal in = noise(channels(), 1500, 11);
                // The three-sample block is shorter than any of the responses, so the filters must
                // carry history over several calls and cope with lengths that are not a multiple
                // of a vector width.
                const Signal out = render(*renderer, in, {512, 3, 250, 64});
                const auto want = directConvolution(setOf(GetParam().order, rate), in);
                // Float rounding grows with the signal level and with the number of channels
                // summed, so the limit scales with both. For sixteen channels it is 3.2e-5 of the
                // peak.
                const double tolerance = 2e-6 * peak(want) * channels();
                for (int ear = 0; ear < 2; ++ear)
                    for (size_t i = 0; i < want[0].size(); ++i)
                        ASSERT_NEAR(out[ear][i], want[ear][i], tolerance) << "ear " << ear << " sample " << i;
            }
        });
}

TEST_P(AmbiBinauralRendering, OutputDoesNotDependOnTheBlockSizes)
{
    forEachKernelSet(
        [&]
        {
            Signal in = noise(channels(), 2000, 17);
            // Both renderers are built for 2000 samples, so the whole signal fits into one call
            // and the block pattern is the only difference between them.
            auto whole = makeRenderer(96000.0f, 2000, GetParam().format);
            auto pieces = makeRenderer(96000.0f, 2000, GetParam().format);
            const Signal a = render(*whole, in, {2000});
            const Signal b = render(*pieces, in, {1, 7, 64, 100, 3, 389, 1024, 5});
            // Equality is exact, so a sample's arithmetic may not depend on its position in a
            // block. The listed sizes add up to 1593, after which the cycle restarts and the last
            // block is cut to 232 samples.
            EXPECT_EQ(a, b);
        });
}

INSTANTIATE_TEST_SUITE_P(Orders, AmbiBinauralRendering,
                         testing::Values(OrderCase{AmbisonicsFormat::AmbixSecondOrder, 2},
                                         OrderCase{AmbisonicsFormat::AmbixThirdOrder, 3}),
                         [](const testing::TestParamInfo<OrderCase>& info)
                         { return "Order" + std::to_string(info.param.order); });

TEST(AmbiBinauralRenderer, ClearsEveryOutputChannelOverItsWholeLength)
{
    auto renderer = makeRenderer(48000.0f, 128, AmbisonicsFormat::AmbixThirdOrder);
    Signal in = noise(16, 128, 23);
    // This constructor takes samples first and channels second, while the one wrapping existing
    // pointers takes channels before samples.
    AudioBuffer<float> input(128, 16);
    for (int k = 0; k < 16; ++k)
        std::copy(in[k].begin(), in[k].end(), input.channels[k]);
    AudioBuffer<float> output(200, 4);
    // The non-zero fill makes untouched samples visible. Only 100 samples are requested, so
    // samples 100 to 199 of the ears and the whole of channels 2 and 3 must have been overwritten
    // with zeros.
    for (int c = 0; c < 4; ++c)
        std::fill(output.channels[c], output.channels[c] + 200, 7.0f);

    EXPECT_EQ(renderer->process(input, output, 100), CoreError::NoError);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 200; ++i)
        {
            if (c >= 2 || i >= 100)
            {
                ASSERT_EQ(output.channels[c][i], 0.0f) << "channel " << c << " sample " << i;
            }
        }
    EXPECT_NE(*std::max_element(output.channels[0], output.channels[0] + 100), 0.0f);
    EXPECT_NE(*std::max_element(output.channels[1], output.channels[1] + 100), 0.0f);
}

// One harmonic sounds for a block, stays silent for two, then sounds again. The first silent block is
// still filtered (the response rings out), the second contributes nothing, and the returning sound is
// filtered from the history the filter had: as if the skipped block had never been there.
TEST(AmbiBinauralRenderer, SkipsAHarmonicFromItsSecondSilentBlockAndResumesFromItsHistory)
{
    forEachKernelSet(
        []
        {
            constexpr int kBlock = 64; // shorter than the responses, so the kept history matters
            const int harmonic = 1;    // degree -1: reaches the ears with opposite signs
            auto renderer = makeRenderer(48000.0f, kBlock, AmbisonicsFormat::AmbixThirdOrder);
            Signal in = silence(16, 4 * kBlock);
            const Signal sound = noise(1, 2 * kBlock, 29);
            // The harmonic's four blocks become sound, silence, silence, sound, with the two
            // halves of one noise signal placed in blocks 1 and 4.
            std::copy(sound[0].begin(), sound[0].begin() + kBlock, in[harmonic].begin());
            std::copy(sound[0].begin() + kBlock, sound[0].end(), in[harmonic].begin() + 3 * kBlock);
            const Signal out = render(*renderer, in, {kBlock});

            // What the filter saw: blocks 1, 2 and 4.
            Signal seen = silence(16, 3 * kBlock);
            std::copy(in[harmonic].begin(), in[harmonic].begin() + 2 * kBlock, seen[harmonic].begin());
            std::copy(in[harmonic].begin() + 3 * kBlock, in[harmonic].end(),
                      seen[harmonic].begin() + 2 * kBlock);
            const auto want = directConvolution(QLN::getAmbiBinauralIrs3OA(48000.0f), seen);
            const double tolerance = 1e-6 * peak(want);

            for (int i = 0; i < 2 * kBlock; ++i)
                ASSERT_NEAR(out[0][i], want[0][i], tolerance) << i;
            // Exact zero is expected here, since a harmonic that is skipped adds nothing, not even
            // a rounding residue.
            for (int i = 2 * kBlock; i < 3 * kBlock; ++i)
                ASSERT_EQ(out[0][i], 0.0f) << i;
            // The reference lacks the skipped block, so it is read one block earlier: output
            // sample 192 is compared with reference sample 128.
            for (int i = 3 * kBlock; i < 4 * kBlock; ++i)
                ASSERT_NEAR(out[0][i], want[0][i - kBlock], tolerance) << i;
            // the ringing of the first silent block is real signal
            EXPECT_GT(std::fabs(want[0][kBlock + 10]), 1e-3);
            // and the stale history shows: a continuous stream would give another fourth block
            const auto continuous = directConvolution(QLN::getAmbiBinauralIrs3OA(48000.0f), in);
            EXPECT_GT(std::fabs(continuous[0][3 * kBlock + 5] - want[0][2 * kBlock + 5]), 1e-4);
        });
}

struct FormatCase
{
    int format;
    CoreError expected;
};

TEST(AmbiBinauralRenderer, SetAmbisonicsFormatAcceptsOnlyFiveAndSeven)
{
    const FormatCase cases[] = {{5, CoreError::NoError},
                                {7, CoreError::NoError},
                                {4, CoreError::BadAmbisonicsFormat},
                                {6, CoreError::BadAmbisonicsFormat},
                                {0, CoreError::BadAmbisonicsFormat},
                                {-1, CoreError::BadAmbisonicsFormat},
                                {8, CoreError::BadAmbisonicsFormat}};
    for (const FormatCase& c : cases)
    {
        // The implementation class is used directly because the test reads the stored format back.
        // A new object per case means that a rejected value must leave the third-order format from
        // construction in place.
        QLN::AmbiBinauralRendererImpl renderer(48000.0f, 64, AmbisonicsFormat::AmbixThirdOrder);
        EXPECT_EQ(renderer.setAmbisonicsFormat(static_cast<AmbisonicsFormat>(c.format)), c.expected)
            << c.format;
        EXPECT_EQ(renderer.getAmbisonicsFormat(), c.expected == CoreError::NoError
                                                      ? static_cast<AmbisonicsFormat>(c.format)
                                                      : AmbisonicsFormat::AmbixThirdOrder);
    }
}

TEST(AmbiBinauralRenderer, RejectedFormatKeepsRenderingThePreviousOne)
{
    Signal in = noise(16, 600, 31);
    auto reference = makeRenderer(48000.0f, 200, AmbisonicsFormat::AmbixSecondOrder);
    auto renderer = makeRenderer(48000.0f, 200, AmbisonicsFormat::AmbixThirdOrder);
    EXPECT_EQ(renderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixSecondOrder), CoreError::NoError);
    EXPECT_EQ(renderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixFirstOrder),
              CoreError::BadAmbisonicsFormat);
    // The input has sixteen channels, but in second order only the first nine take part. The
    // refused first-order request must not disturb the rendering, so both outputs have to match
    // bit for bit.
    EXPECT_EQ(render(*renderer, in, {200}), render(*reference, in, {200}));
}

TEST(AmbiBinauralRenderer, EachOrderKeepsItsOwnHistoryAcrossSwitches)
{
    Signal in = noise(16, 400, 37);
    auto switching = makeRenderer(48000.0f, 100, AmbisonicsFormat::AmbixThirdOrder);
    auto third = makeRenderer(48000.0f, 100, AmbisonicsFormat::AmbixThirdOrder);
    Signal first(16), second(16);
    for (int k = 0; k < 16; ++k)
    {
        first[k].assign(in[k].begin(), in[k].begin() + 200);
        second[k].assign(in[k].begin() + 200, in[k].end());
    }
    // The third-order filters receive samples 0 to 199 here and the rest only after the switch
    // back. In between, 300 samples of unrelated noise pass through the second-order filters.
    render(*switching, first, {100});
    switching->setAmbisonicsFormat(AmbisonicsFormat::AmbixSecondOrder);
    Signal other = noise(16, 300, 41);
    render(*switching, other, {100});
    switching->setAmbisonicsFormat(AmbisonicsFormat::AmbixThirdOrder);
    const Signal resumed = render(*switching, second, {100});

    const Signal straight = render(*third, in, {100});
    // The resumed output must equal the second half of an uninterrupted run exactly, which holds
    // only if the second-order rendering left the third-order history alone.
    for (int ear = 0; ear < 2; ++ear)
        EXPECT_EQ(resumed[ear], std::vector<float>(straight[ear].begin() + 200, straight[ear].end()));
}

TEST(AmbiBinauralRenderer, FormatFourRendersSilenceUntilAnOrderIsSet)
{
    auto renderer = makeRenderer(48000.0f, 128, AmbisonicsFormat::AmbixFirstOrder);
    Signal in = noise(16, 256, 43);
    // Each process call inside render is expected to return NoError, so with format 4 the silence
    // is a normal result and not a reported failure.
    const Signal silent = render(*renderer, in, {128});
    EXPECT_EQ(silent, silence(2, 256));
    EXPECT_EQ(renderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixThirdOrder), CoreError::NoError);
    const Signal sound = render(*renderer, in, {128});
    EXPECT_GT(*std::max_element(sound[0].begin(), sound[0].end()), 0.01f);
}

TEST(AmbiBinauralRenderer, UnusableBuffersGiveSilenceAndACode)
{
    auto renderer = makeRenderer(48000.0f, 64, AmbisonicsFormat::AmbixThirdOrder);
    AudioBuffer<float> nine(64, 9);
    AudioBuffer<float> sixteen(64, 16);
    for (int k = 0; k < 16; ++k)
        std::fill(sixteen.channels[k], sixteen.channels[k] + 64, 0.25f);
    AudioBuffer<float> stereo(64, 2);
    AudioBuffer<float> mono(64, 1);

    // Filling the ear with ones first proves that the failing call wrote silence, rather than
    // leaving a buffer that happened to be zero.
    std::fill(stereo.channels[0], stereo.channels[0] + 64, 1.0f);
    EXPECT_EQ(renderer->process(nine, stereo, 64), CoreError::NotEnoughChannels);
    EXPECT_EQ(*std::max_element(stereo.channels[0], stereo.channels[0] + 64), 0.0f);
    // The input is sufficient this time; the single output channel is what triggers the code,
    // because two ears are needed.
    EXPECT_EQ(renderer->process(sixteen, mono, 64), CoreError::NotEnoughChannels);

    float* channels[16];
    for (int k = 0; k < 16; ++k)
        channels[k] = sixteen.channels[k];
    // The channel count is still sixteen, so only an inspection of the individual pointers can
    // find the gap, and it gets its own code.
    channels[12] = nullptr;
    const AudioBuffer<float> holed(channels, 16, 64);
    EXPECT_EQ(renderer->process(holed, stereo, 64), CoreError::NullChannel);

    // second order needs only nine channels
    EXPECT_EQ(renderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixSecondOrder), CoreError::NoError);
    EXPECT_EQ(renderer->process(nine, stereo, 64), CoreError::NoError);
}

TEST(AmbiBinauralRenderer, BlocksLongerThanTheBuffersAreCut)
{
    auto renderer = makeRenderer(48000.0f, 64, AmbisonicsFormat::AmbixThirdOrder);
    auto reference = makeRenderer(48000.0f, 64, AmbisonicsFormat::AmbixThirdOrder);
    Signal in = noise(16, 64, 47);
    AudioBuffer<float> input(64, 16);
    for (int k = 0; k < 16; ++k)
        std::copy(in[k].begin(), in[k].end(), input.channels[k]);
    AudioBuffer<float> output(128, 2);
    // The request is for 128 samples and the output could hold them, but the input has only 64.
    // The renderer processes those 64 and clears the rest of the output.
    EXPECT_EQ(renderer->process(input, output, 128), CoreError::NoError);
    const Signal want = render(*reference, in, {64});
    for (int ear = 0; ear < 2; ++ear)
    {
        EXPECT_EQ(std::vector<float>(output.channels[ear], output.channels[ear] + 64), want[ear]);
        EXPECT_EQ(*std::max_element(output.channels[ear] + 64, output.channels[ear] + 128), 0.0f);
    }
    // A count of zero or below is accepted as a call with nothing to render and is not treated as
    // an error.
    EXPECT_EQ(renderer->process(input, output, 0), CoreError::NoError);
    EXPECT_EQ(renderer->process(input, output, -5), CoreError::NoError);
}

} // namespace
