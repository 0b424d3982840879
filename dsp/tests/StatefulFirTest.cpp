#include "dsp/StatefulFir.h"
#include "KernelSetTesting.h"
#include "dsp/DspOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace QLN
{
namespace
{

using testing::kAvx;
using testing::kSse;
using testing::randomSignal;

bool pathAvailable(int path)
{
    return testing::kernelSetAvailable(path);
}

// A filter on the requested path.
StatefulFir makeFilter(int path, int numTaps)
{
    return testing::makeWithKernelSet(path, [&] { return StatefulFir(numTaps); });
}

// The plain sum over the whole stream, in float, in ascending tap order with separately rounded
// products: y[k] = h[0] x[k] + h[1] x[k - 1] + ... with x before the stream taken as 0.
std::vector<float> plainSum(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        float acc = h[0] * x[k];
        for (std::size_t m = 1; m < h.size(); ++m)
        {
            const float product = h[m] * (m <= k ? x[k - m] : 0.0f);
            acc = acc + product;
        }
        y[k] = acc;
    }
    return y;
}

std::uint32_t bitsOf(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal bit for bit (so +0 and -0 differ); any two NaNs count as equal.
::testing::AssertionResult sameBits(const std::vector<float>& actual, const std::vector<float>& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (std::size_t k = 0; k < actual.size(); ++k)
    {
        const bool bothNan = std::isnan(actual[k]) && std::isnan(expected[k]);
        if (!bothNan && bitsOf(actual[k]) != bitsOf(expected[k]))
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << actual[k] << " (0x" << std::hex << bitsOf(actual[k])
                   << "), expected " << expected[k] << " (0x" << bitsOf(expected[k]) << ")";
    }
    return ::testing::AssertionSuccess();
}

// Runs x through the filter in calls of the given sizes, repeated until x is used up (a call of 0
// samples is made as given). Each call gets exactly its samples on the heap, so a read or write
// outside the block shows under the address sanitizer.
std::vector<float> filterInCalls(StatefulFir& f, const std::vector<float>& h, const std::vector<float>& x,
                                 const std::vector<int>& sizes, bool inPlace)
{
    std::vector<float> y(x.size(), -7.0f);
    std::size_t pos = 0;
    for (std::size_t c = 0; pos < x.size(); ++c)
    {
        const auto n = std::min(static_cast<std::size_t>(sizes[c % sizes.size()]), x.size() - pos);
        const auto first = x.begin() + static_cast<std::ptrdiff_t>(pos);
        std::vector<float> in(first, first + static_cast<std::ptrdiff_t>(n));
        std::vector<float> out(n, -7.0f);
        float* result = inPlace ? in.data() : out.data();
        f.process(result, in.data(), static_cast<int>(n), h.data());
        std::copy(result, result + n, y.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += n;
    }
    return y;
}

// ---- every path, tap count and partition gives the plain sum bit for bit ----

// Single sizes around the lane widths, the vector blocks (up to 96 outputs) and the 256-sample work
// chunk, and uneven sequences: empty calls between others, calls shorter than the history (the old
// history is shifted), calls that end in every kind of partial block.
const std::vector<std::vector<int>> kCallSizes = {
    {1},
    {2},
    {3},
    {7},
    {8},
    {15},
    {16},
    {17},
    {31},
    {64},
    {255},
    {256},
    {257},
    {1000},
    {0, 5, 0, 0, 300},
    {1, 16, 17, 5},
    {1, 15, 16, 17, 31, 32, 33},
    {15, 16, 17, 4, 3, 48},
    {3, 2, 1, 16, 29, 47},
    {64, 30, 31, 32},
    {17, 100, 39, 7},
    {95, 96, 97, 191, 193},
    {513, 1, 258, 0, 44},
    {1000, 3, 11, 200, 511},
    {12, 36, 60, 84, 4, 20, 28, 44},
};

constexpr std::size_t kStreamLength = 2100;

class StatefulFirPaths : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

INSTANTIATE_TEST_SUITE_P(Grid, StatefulFirPaths,
                         ::testing::Combine(::testing::Values(kSse, kAvx),
                                            ::testing::Values(1, 2, 3, 5, 7, 8, 9, 31, 35, 40, 100, 257)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info)
                         {
                             return std::string(std::get<0>(info.param) == kAvx ? "Avx" : "Sse") + "_N" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_P(StatefulFirPaths, EqualsThePlainSumForEveryPartitionAlsoInPlace)
{
    const auto [path, numTaps] = GetParam();
    if (!pathAvailable(path))
        GTEST_SKIP() << "no AVX2 on this machine";
    const auto h = randomSignal(static_cast<std::size_t>(numTaps), 3 + static_cast<unsigned>(numTaps));
    const auto x = randomSignal(kStreamLength, 4);
    const auto expected = plainSum(h, x);

    for (const auto& sizes : kCallSizes)
        for (const bool inPlace : {false, true})
        {
            std::string trace = inPlace ? "in place, calls of" : "separate arrays, calls of";
            for (const int s : sizes)
                trace += " " + std::to_string(s);
            SCOPED_TRACE(trace);
            StatefulFir f = makeFilter(path, numTaps);
            ASSERT_EQ(f.usesAvx(), path == kAvx);
            EXPECT_EQ(f.numTaps(), numTaps);
            ASSERT_TRUE(sameBits(filterInCalls(f, h, x, sizes, inPlace), expected));
        }
}

// The float reference itself against the convolution in double precision: each output within 1e-6 of
// the sum of the magnitudes of its products (the size of the rounding of a sum of that many terms).
TEST_P(StatefulFirPaths, CloseToTheDoublePrecisionConvolution)
{
    const auto [path, numTaps] = GetParam();
    if (!pathAvailable(path))
        GTEST_SKIP() << "no AVX2 on this machine";
    const auto h = randomSignal(static_cast<std::size_t>(numTaps), 50 + static_cast<unsigned>(numTaps));
    const auto x = randomSignal(1500, 51);
    StatefulFir f = makeFilter(path, numTaps);
    const auto y = filterInCalls(f, h, x, {256, 17, 300}, true);
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        double sum = 0.0, scale = 0.0;
        for (std::size_t m = 0; m < h.size() && m <= k; ++m)
        {
            const double p = static_cast<double>(h[m]) * static_cast<double>(x[k - m]);
            sum += p;
            scale += std::fabs(p);
        }
        ASSERT_NEAR(y[k], sum, 1e-6 * scale) << "at sample " << k;
    }
}

// ---- edge cases, on both paths ----

class StatefulFirEdges : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        if (!pathAvailable(GetParam()))
            GTEST_SKIP() << "no AVX2 on this machine";
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, StatefulFirEdges, ::testing::Values(kSse, kAvx),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(info.param == kAvx ? "Avx" : "Sse"); });

TEST_P(StatefulFirEdges, TwoTapAverageOfAnImpulse)
{
    StatefulFir f = makeFilter(GetParam(), 2);
    const float h[] = {0.5f, 0.5f};
    const float in[] = {1.0f, 0.0f, 0.0f};
    float out[3] = {-1.0f, -1.0f, -1.0f};
    f.process(out, in, 3, h);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.0f);

    // The same one sample per call: the history carries the impulse into the next call.
    StatefulFir g = makeFilter(GetParam(), 2);
    for (int k = 0; k < 3; ++k)
    {
        float y = -1.0f;
        g.process(&y, &in[k], 1, h);
        EXPECT_EQ(y, out[k]) << "call " << k;
    }
}

TEST_P(StatefulFirEdges, CoefficientsMayChangeBetweenCalls)
{
    // Each call uses its own coefficients over the inputs of the stream so far.
    const auto h1 = randomSignal(7, 11);
    const auto h2 = randomSignal(7, 12);
    const auto x = randomSignal(400, 13);
    StatefulFir f = makeFilter(GetParam(), 7);
    std::vector<float> y(x.size());
    f.process(y.data(), x.data(), 200, h1.data());
    f.process(y.data() + 200, x.data() + 200, 200, h2.data());
    const auto expected1 = plainSum(h1, x);
    const auto expected2 = plainSum(h2, x);
    EXPECT_TRUE(sameBits({y.begin(), y.begin() + 200}, {expected1.begin(), expected1.begin() + 200}));
    EXPECT_TRUE(sameBits({y.begin() + 200, y.end()}, {expected2.begin() + 200, expected2.end()}));
}

TEST_P(StatefulFirEdges, EmptyCallsAndNoTapsAreHarmless)
{
    StatefulFir f = makeFilter(GetParam(), 3);
    const float h[] = {1.0f, 2.0f, 3.0f};
    const float in[] = {1.0f, 0.0f};
    float out[2] = {};
    f.process(out, in, 1, h);
    f.process(out, in, 0, h); // keeps the history
    f.process(out, in, -4, h);
    f.process(out + 1, in + 1, 1, h);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);

    for (const int taps : {0, -3})
    {
        StatefulFir none = makeFilter(GetParam(), taps);
        EXPECT_EQ(none.numTaps(), 0);
        float silent[2] = {5.0f, 5.0f};
        none.process(silent, in, 2, nullptr);
        EXPECT_EQ(silent[0], 0.0f);
        EXPECT_EQ(silent[1], 0.0f);
    }
}

// Products of -0 only sum to -0, as in the plain sum: a sum must not start from +0.
TEST_P(StatefulFirEdges, AllNegativeZeroProductsGiveNegativeZero)
{
    for (const int numTaps : {1, 2, 9, 35, 100})
    {
        SCOPED_TRACE("taps " + std::to_string(numTaps));
        std::vector<float> h(static_cast<std::size_t>(numTaps), -0.25f);
        const std::vector<float> x(700, 0.0f);
        StatefulFir f = makeFilter(GetParam(), numTaps);
        const auto y = filterInCalls(f, h, x, {300, 3, 397}, true);
        EXPECT_TRUE(sameBits(y, plainSum(h, x)));
        EXPECT_TRUE(std::signbit(y[0]) && std::signbit(y[699]));
    }
}

// An infinite input sample reaches exactly the outputs of its call whose taps cover it: the filter never
// multiplies a sample by a tap beyond the response (0 times infinity would spread NaN), and the history
// it leaves behind is cleared, so the next call starts from rest.
TEST_P(StatefulFirEdges, AnInfiniteInputReachesOnlyTheOutputsOfItsCallThatSeeIt)
{
    constexpr std::size_t kFirstCall = 300; // the calls are 300, 17 and the rest
    for (const int numTaps : {3, 35, 100})
        for (const int at : {0, 150, 299})
        {
            SCOPED_TRACE("taps " + std::to_string(numTaps) + ", infinity at " + std::to_string(at));
            const auto h = randomSignal(static_cast<std::size_t>(numTaps), 21);
            auto x = randomSignal(700, 22);
            x[static_cast<std::size_t>(at)] = std::numeric_limits<float>::infinity();
            StatefulFir f = makeFilter(GetParam(), numTaps);
            const auto y = filterInCalls(f, h, x, {300, 17, 1000}, false);

            // When the infinity is among the numTaps - 1 inputs kept for the next call, that call starts
            // from rest: as if everything before it had been silence.
            auto expected = plainSum(h, x);
            if (static_cast<std::size_t>(at + numTaps - 1) >= kFirstCall)
            {
                auto afterRest = x;
                std::fill(afterRest.begin(), afterRest.begin() + kFirstCall, 0.0f);
                const auto rest = plainSum(h, afterRest);
                std::copy(rest.begin() + kFirstCall, rest.end(), expected.begin() + kFirstCall);
            }
            EXPECT_TRUE(sameBits(y, expected));
            for (std::size_t k = 0; k < y.size(); ++k)
            {
                const bool reaches = k >= static_cast<std::size_t>(at) &&
                                     k < static_cast<std::size_t>(at + numTaps) && k < kFirstCall;
                ASSERT_EQ(std::isfinite(y[k]), !reaches) << "at sample " << k;
            }
        }
}

} // namespace
} // namespace QLN
