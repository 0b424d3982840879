#include "dsp/StatefulFir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace QLN
{
namespace
{

std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// The plain sum over the whole stream, in float, in the filter's order:
// y[k] = h[0] x[k] + h[1] x[k - 1] + ... with x before the stream taken as 0.
std::vector<float> plainSum(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        float acc = h[0] * x[k];
        for (std::size_t m = 1; m < h.size(); ++m)
            acc = acc + h[m] * (m <= k ? x[k - m] : 0.0f);
        y[k] = acc;
    }
    return y;
}

TEST(StatefulFir, TwoTapAverageOfAnImpulse)
{
    StatefulFir f(2);
    const float h[] = {0.5f, 0.5f};
    const float in[] = {1.0f, 0.0f, 0.0f};
    float out[3] = {-1.0f, -1.0f, -1.0f};
    f.process(out, in, 3, h);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 0.0f);

    // The same one sample per call: the history carries the impulse into the next call.
    StatefulFir g(2);
    for (int k = 0; k < 3; ++k)
    {
        float y = -1.0f;
        g.process(&y, &in[k], 1, h);
        EXPECT_EQ(y, out[k]) << "call " << k;
    }
}

struct Case
{
    int numTaps;
    std::vector<int> blocks; // repeated until the stream is used up
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.numTaps << " taps, blocks";
    for (const int b : c.blocks)
        *os << " " << b;
}

class StatefulFirStream : public ::testing::TestWithParam<Case>
{
};

// Blocks around the 16-sample vector block, blocks shorter than the history (the old history is
// shifted), one tap (no history) and histories longer than a vector block.
INSTANTIATE_TEST_SUITE_P(Cases, StatefulFirStream,
                         ::testing::Values(Case{1, {1, 16, 17, 5}}, Case{2, {1, 15, 16, 17, 31, 32, 33}},
                                           Case{2, {16}}, Case{5, {15, 16, 17, 4, 3, 48}}, Case{5, {1}},
                                           Case{31, {3, 2, 1, 16, 29, 47}}, Case{31, {64, 30, 31, 32}},
                                           Case{40, {17, 100, 39, 7}}),
                         [](const ::testing::TestParamInfo<Case>& info)
                         {
                             std::string name = "N" + std::to_string(info.param.numTaps) + "_blocks";
                             for (const int b : info.param.blocks)
                                 name += "_" + std::to_string(b);
                             return name;
                         });

TEST_P(StatefulFirStream, EqualsThePlainSumAlsoInPlace)
{
    const Case& c = GetParam();
    const auto h = randomSignal(static_cast<std::size_t>(c.numTaps), 3 + static_cast<unsigned>(c.numTaps));
    const auto x = randomSignal(300, 4);
    const auto expected = plainSum(h, x);

    for (const bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace ? "in place" : "separate arrays");
        StatefulFir f(c.numTaps);
        EXPECT_EQ(f.numTaps(), c.numTaps);
        std::vector<float> y(x.size(), -7.0f);
        std::size_t pos = 0;
        for (std::size_t b = 0; pos < x.size(); ++b)
        {
            const int n = std::min(c.blocks[b % c.blocks.size()], static_cast<int>(x.size() - pos));
            // Exactly n samples on the heap, so reads or writes outside the block show under ASan.
            std::vector<float> in(x.begin() + static_cast<std::ptrdiff_t>(pos),
                                  x.begin() + static_cast<std::ptrdiff_t>(pos) + n);
            if (inPlace)
            {
                f.process(in.data(), in.data(), n, h.data());
                std::copy(in.begin(), in.end(), y.begin() + static_cast<std::ptrdiff_t>(pos));
            }
            else
            {
                std::vector<float> out(static_cast<std::size_t>(n), -7.0f);
                f.process(out.data(), in.data(), n, h.data());
                std::copy(out.begin(), out.end(), y.begin() + static_cast<std::ptrdiff_t>(pos));
            }
            pos += static_cast<std::size_t>(n);
        }
        for (std::size_t k = 0; k < x.size(); ++k)
            ASSERT_EQ(y[k], expected[k]) << "at sample " << k;
    }
}

TEST(StatefulFir, CoefficientsMayChangeBetweenCalls)
{
    // Each call uses its own coefficients over the inputs of the stream so far.
    const auto h1 = randomSignal(7, 11);
    const auto h2 = randomSignal(7, 12);
    const auto x = randomSignal(40, 13);
    StatefulFir f(7);
    std::vector<float> y(x.size());
    f.process(y.data(), x.data(), 20, h1.data());
    f.process(y.data() + 20, x.data() + 20, 20, h2.data());
    const auto expected1 = plainSum(h1, x);
    const auto expected2 = plainSum(h2, x);
    for (std::size_t k = 0; k < 20; ++k)
        EXPECT_EQ(y[k], expected1[k]);
    for (std::size_t k = 20; k < 40; ++k)
        EXPECT_EQ(y[k], expected2[k]);
}

TEST(StatefulFir, EmptyBlocksAndNoTapsAreHarmless)
{
    StatefulFir f(3);
    const float h[] = {1.0f, 2.0f, 3.0f};
    const float in[] = {1.0f, 0.0f};
    float out[2] = {};
    f.process(out, in, 1, h);
    f.process(out, in, 0, h); // keeps the history
    f.process(out, in + 1, 1, h);
    EXPECT_EQ(out[0], 2.0f);

    StatefulFir none(0);
    float silent[2] = {5.0f, 5.0f};
    none.process(silent, in, 2, nullptr);
    EXPECT_EQ(silent[0], 0.0f);
    EXPECT_EQ(silent[1], 0.0f);
}

} // namespace
} // namespace QLN
