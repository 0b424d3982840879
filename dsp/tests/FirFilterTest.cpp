#include "dsp/FirFilter.h"
#include "KernelSetTesting.h"
#include "dsp/DspOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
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

// A filter on the requested block path.
FirFilter makeFilter(int path, const float* h, std::size_t numTaps)
{
    return testing::makeWithKernelSet(path, [&]
                                      { return h != nullptr ? FirFilter(h, numTaps) : FirFilter(numTaps); });
}

bool pathAvailable(int path)
{
    return testing::kernelSetAvailable(path);
}

// Runs x through the filter in blocks of the given sizes, repeated until x is used up.
std::vector<float> filterInBlocks(FirFilter& f, const std::vector<float>& x,
                                  const std::vector<std::size_t>& sizes)
{
    std::vector<float> y(x.size(), 0.0f);
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < x.size(); ++b)
    {
        const std::size_t n = std::min(sizes[b % sizes.size()], x.size() - pos);
        // Separate copies, so a read past the block shows under the address sanitizer.
        std::vector<float> in(x.begin() + static_cast<std::ptrdiff_t>(pos),
                              x.begin() + static_cast<std::ptrdiff_t>(pos + n));
        std::vector<float> out(n);
        f.process(in.data(), out.data(), n);
        std::copy(out.begin(), out.end(), y.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += n;
    }
    return y;
}

// The causal convolution in double precision, with the samples before x[0] taken as 0, and the
// scale sum of |h[k]| |x[n - k]| of each output for a relative tolerance.
struct Reference
{
    std::vector<double> y, scale;
};

Reference convolve(const std::vector<float>& h, const std::vector<float>& x)
{
    Reference r{std::vector<double>(x.size(), 0.0), std::vector<double>(x.size(), 0.0)};
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
        {
            r.y[n] += static_cast<double>(h[k]) * x[n - k];
            r.scale[n] += std::fabs(static_cast<double>(h[k]) * x[n - k]);
        }
    return r;
}

void expectNear(const std::vector<float>& y, const Reference& ref, const std::string& what)
{
    ASSERT_EQ(y.size(), ref.y.size());
    for (std::size_t n = 0; n < y.size(); ++n)
        ASSERT_LE(std::fabs(y[n] - ref.y[n]), 1e-6 * ref.scale[n] + 1e-30) << what << " at sample " << n;
}

std::string sizesText(const std::vector<std::size_t>& sizes)
{
    std::string s;
    for (const auto n : sizes)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

// ---- against a direct convolution, for both paths and many tap counts and block partitions ------

class FirFilterPaths : public ::testing::TestWithParam<std::tuple<int, std::size_t>>
{
  protected:
    void SetUp() override
    {
        path = std::get<0>(GetParam());
        numTaps = std::get<1>(GetParam());
        if (!pathAvailable(path))
            GTEST_SKIP() << "no AVX2 on this machine";
    }

    // Block sizes 1, 3, 7, 8, 9 (the short path and the edges of both lane widths), N - 1, N, N + 1,
    // 4N, and uneven mixtures with blocks shorter and longer than N.
    std::vector<std::vector<std::size_t>> partitions() const
    {
        const std::size_t n = numTaps;
        return {{1},
                {3},
                {7},
                {8},
                {9},
                {n - 1},
                {n},
                {n + 1},
                {4 * n},
                {5, 1, 17, 2, 64, 3, 8, 33},
                {n + 7, 1, n / 2 + 1, 2 * n - 3, 4, 9, 100},
                {12, 24, 48, 11, 13}};
    }

    int path = 0;
    std::size_t numTaps = 0;
};

INSTANTIATE_TEST_SUITE_P(Taps, FirFilterPaths,
                         ::testing::Combine(::testing::Values(kSse, kAvx),
                                            ::testing::Values<std::size_t>(8, 9, 41, 185, 760)),
                         [](const ::testing::TestParamInfo<std::tuple<int, std::size_t>>& info)
                         {
                             return std::string(std::get<0>(info.param) == kAvx ? "Avx" : "Sse") + "_N" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_P(FirFilterPaths, EqualsOneLongConvolutionForEveryBlockPartition)
{
    const auto h = randomSignal(numTaps, 7 + static_cast<unsigned>(numTaps));
    const auto x = randomSignal(std::max<std::size_t>(8 * numTaps + 37, 400), 3);
    const Reference ref = convolve(h, x);

    for (const auto& sizes : partitions())
    {
        FirFilter f = makeFilter(path, h.data(), numTaps);
        ASSERT_EQ(f.usesAvx(), path == kAvx);
        ASSERT_EQ(f.numTaps(), numTaps);
        expectNear(filterInBlocks(f, x, sizes), ref, "blocks " + sizesText(sizes));
    }
}

TEST_P(FirFilterPaths, TapsOnlyFilterPassesTheInputThrough)
{
    const auto x = randomSignal(3 * numTaps + 50, 5);
    for (const auto& sizes : partitions())
    {
        FirFilter f = makeFilter(path, nullptr, numTaps);
        EXPECT_EQ(filterInBlocks(f, x, sizes), x) << "blocks " << sizesText(sizes);
    }
}

TEST_P(FirFilterPaths, UnitDelayDelaysByOneSampleAcrossBlocks)
{
    std::vector<float> h(numTaps, 0.0f);
    h[1] = 1.0f;
    const auto x = randomSignal(9 * numTaps + 13, 9);
    std::vector<float> expected(x.size(), 0.0f);
    std::copy(x.begin(), x.end() - 1, expected.begin() + 1);
    for (const auto& sizes : partitions())
    {
        FirFilter f = makeFilter(path, h.data(), numTaps);
        EXPECT_EQ(filterInBlocks(f, x, sizes), expected) << "blocks " << sizesText(sizes);
    }
}

TEST_P(FirFilterPaths, ProcessShortContinuesTheStream)
{
    // Short blocks straight through processShort, interleaved with ordinary blocks.
    const auto h = randomSignal(numTaps, 21);
    const auto x = randomSignal(3 * numTaps + 40, 22);
    const Reference ref = convolve(h, x);
    FirFilter f = makeFilter(path, h.data(), numTaps);
    std::vector<float> y(x.size());
    const std::size_t sizes[] = {7, 1, 13, 0, 5, 2, 31};
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < x.size(); ++b)
    {
        const std::size_t n = std::min(sizes[b % 7], x.size() - pos);
        if (n < 8)
            f.processShort(x.data() + pos, y.data() + pos, n);
        else
            f.process(x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    expectNear(y, ref, "processShort");
}

TEST_P(FirFilterPaths, LoadCoefficientsKeepsTheHistoryAndSetImpulseResponseClearsIt)
{
    const auto h1 = randomSignal(numTaps, 31);
    const auto h2 = randomSignal(numTaps, 32);
    const auto x = randomSignal(4 * numTaps + 24, 33);
    const std::size_t split = 2 * numTaps + 5;
    const std::vector<float> first(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<float> second(x.begin() + static_cast<std::ptrdiff_t>(split), x.end());
    const std::vector<std::size_t> blocks{numTaps / 2 + 3, 5};

    {
        // A change of response while the stream runs: the new taps see the old inputs.
        FirFilter f = makeFilter(path, h1.data(), numTaps);
        filterInBlocks(f, first, blocks);
        f.loadCoefficients(h2.data(), numTaps);
        const Reference whole = convolve(h2, x);
        const Reference tail{
            std::vector<double>(whole.y.begin() + static_cast<std::ptrdiff_t>(split), whole.y.end()),
            std::vector<double>(whole.scale.begin() + static_cast<std::ptrdiff_t>(split), whole.scale.end())};
        expectNear(filterInBlocks(f, second, blocks), tail, "after loadCoefficients");
    }
    {
        // A partial load changes only the first taps.
        FirFilter f = makeFilter(path, h1.data(), numTaps);
        f.loadCoefficients(h2.data(), 3);
        std::vector<float> mixed = h1;
        std::copy(h2.begin(), h2.begin() + 3, mixed.begin());
        expectNear(filterInBlocks(f, x, blocks), convolve(mixed, x), "partial load");
    }
    {
        // setImpulseResponse starts from silence again.
        FirFilter f = makeFilter(path, h1.data(), numTaps);
        filterInBlocks(f, first, blocks);
        f.setImpulseResponse(h2.data(), numTaps);
        expectNear(filterInBlocks(f, second, blocks), convolve(h2, second), "after setImpulseResponse");

        // A shorter response leaves no trace of the old taps.
        f.setImpulseResponse(h2.data(), 4);
        const std::vector<float> shortResponse(h2.begin(), h2.begin() + 4);
        expectNear(filterInBlocks(f, second, blocks), convolve(shortResponse, second), "short response");
    }
    {
        // reset: pass-through and silent history.
        FirFilter f = makeFilter(path, h1.data(), numTaps);
        filterInBlocks(f, first, blocks);
        f.reset();
        EXPECT_EQ(filterInBlocks(f, second, blocks), second);
    }
}

TEST_P(FirFilterPaths, OversizedResponseIsCutToTheFilterLength)
{
    // Loading more samples than the filter has taps must not write past the coefficient array (the
    // address sanitizer watches it); the filter keeps the first numTaps samples.
    const auto longResponse = randomSignal(numTaps + 57, 41);
    const std::vector<float> kept(longResponse.begin(),
                                  longResponse.begin() + static_cast<std::ptrdiff_t>(numTaps));
    const auto x = randomSignal(3 * numTaps + 11, 42);
    const Reference ref = convolve(kept, x);
    const std::vector<std::size_t> blocks{numTaps + 3, 2};

    FirFilter loaded = makeFilter(path, nullptr, numTaps);
    loaded.loadCoefficients(longResponse.data(), longResponse.size());
    expectNear(filterInBlocks(loaded, x, blocks), ref, "loadCoefficients");

    FirFilter set = makeFilter(path, nullptr, numTaps);
    set.setImpulseResponse(longResponse.data(), longResponse.size());
    expectNear(filterInBlocks(set, x, blocks), ref, "setImpulseResponse");
}

// ---- the two paths against each other ------------------------------------------------------------

TEST(FirFilter, SseAndAvxPathsGiveTheSameOutputs)
{
    if (!pathAvailable(kAvx))
        GTEST_SKIP() << "no AVX2 on this machine";
    for (const std::size_t numTaps : {8u, 9u, 41u, 185u, 760u})
    {
        const auto h = randomSignal(numTaps, 51 + static_cast<unsigned>(numTaps));
        const auto x = randomSignal(6 * numTaps + 100, 52);
        FirFilter sse = makeFilter(kSse, h.data(), numTaps);
        FirFilter avx = makeFilter(kAvx, h.data(), numTaps);
        const std::vector<std::size_t> blocks{1, 512, 6, 7, numTaps, 33, 4, 100, 2 * numTaps + 1};
        const auto ySse = filterInBlocks(sse, x, blocks);
        const auto yAvx = filterInBlocks(avx, x, blocks);
        // Both within the summation-order tolerance of each other...
        const Reference ref = convolve(h, x);
        for (std::size_t n = 0; n < x.size(); ++n)
            ASSERT_LE(std::fabs(static_cast<double>(ySse[n]) - yAvx[n]), 2e-6 * ref.scale[n] + 1e-30)
                << "N=" << numTaps << " at " << n;
        // ...and in fact equal: both sum every output in ascending tap order.
        EXPECT_EQ(ySse, yAvx) << "N=" << numTaps;
    }
}

// ---- repaired preconditions ----------------------------------------------------------------------

TEST(FirFilter, FewerThanEightTapsArePaddedWithZeroTaps)
{
    for (const int path : {kSse, kAvx})
    {
        if (!pathAvailable(path))
            continue;
        const auto h = randomSignal(5, 61);
        const auto x = randomSignal(200, 62);
        FirFilter f = makeFilter(path, h.data(), 5);
        EXPECT_EQ(f.numTaps(), 8u);
        expectNear(filterInBlocks(f, x, {6, 1, 7, 3, 20}), convolve(h, x), "5 taps");

        FirFilter passThrough = makeFilter(path, nullptr, 1);
        EXPECT_EQ(filterInBlocks(passThrough, x, {6, 1, 7, 3, 20}), x);
    }
}

TEST(FirFilter, ImpossibleTapCountsFailAsAllocationFailures)
{
    // Twice the taps (the history) would not even be a representable size.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 + 1;
    EXPECT_THROW(FirFilter{huge}, std::bad_alloc);
    EXPECT_THROW(FirFilter{std::numeric_limits<std::size_t>::max()}, std::bad_alloc);
}

TEST(FirFilter, ProcessShortHandsLongBlocksToTheBlockPath)
{
    // processShort is for blocks of fewer than 8 samples; a longer block (even longer than the
    // filter) is filtered correctly instead of overrunning the history.
    for (const int path : {kSse, kAvx})
    {
        if (!pathAvailable(path))
            continue;
        const auto h = randomSignal(9, 71);
        const auto x = randomSignal(120, 72);
        FirFilter f = makeFilter(path, h.data(), 9);
        std::vector<float> y(x.size());
        f.processShort(x.data(), y.data(), 50);
        f.processShort(x.data() + 50, y.data() + 50, 8);
        f.processShort(x.data() + 58, y.data() + 58, 62);
        expectNear(y, convolve(h, x), "long blocks through processShort");
    }
}

} // namespace
} // namespace QLN
