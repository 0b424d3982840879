#include "dsp/InterpolatedFirstOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

using QLN::InterpolatedFirstOrder;

/** Glides a length-2 section (one step per glide) onto fixed coefficients; the zeros fed meanwhile
    leave only the tiny anti-denormal offsets in the state. */
void settle(InterpolatedFirstOrder& f, float p2, float p3, float p4)
{
    f.setTargets(0.0f, p2, p3, p4);
    for (int i = 0; i < 4; ++i)
    {
        float zero = 0.0f;
        f.process(&zero, 1);
    }
}

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

/** y[n] = p3·x[n] + p4·x[n−1] − p2·y[n−1] from rest, in double. */
std::vector<double> directForm(const std::vector<float>& x, double p2, double p3, double p4)
{
    std::vector<double> y(x.size());
    double x1 = 0.0, y1 = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        y[n] = p3 * x[n] + p4 * x1 - p2 * y1;
        x1 = x[n];
        y1 = y[n];
    }
    return y;
}

struct Section
{
    const char* name;
    float p2, p3, p4;
};

const Section sections[] = {
    {"first-order allpass", 0.4f, 0.4f, 1.0f},
    {"pole at 0.9", -0.9f, 0.3f, 0.5f},
    {"shelf", -0.6f, 1.2f, -0.8f},
    {"negative pole", 0.7f, -0.2f, 0.7f},
};

TEST(InterpolatedFirstOrder, FixedCoefficientsFollowTheDifferenceEquationForAnyBlocking)
{
    const std::vector<float> x = noise(400, 11);
    const int blocks[] = {1, 2, 3, 4, 5, 8, 13, 64, 7, 6, 0, 11};

    for (const Section& s : sections)
    {
        const std::vector<double> expected = directForm(x, s.p2, s.p3, s.p4);
        for (bool fixed : {false, true})
        {
            InterpolatedFirstOrder f(2);
            settle(f, s.p2, s.p3, s.p4);
            std::vector<float> y = x;
            std::size_t pos = 0;
            for (int i = 0; pos < y.size(); ++i)
            {
                const int len = std::min<int>(blocks[i % 12], static_cast<int>(y.size() - pos));
                if (fixed)
                    f.processFixed(y.data() + pos, len);
                else
                    f.process(y.data() + pos, len);
                pos += static_cast<std::size_t>(len);
            }
            for (std::size_t n = 0; n < y.size(); ++n)
                ASSERT_NEAR(y[n], expected[n], 2e-5)
                    << s.name << (fixed ? " fixed" : " gliding") << " sample " << n;
        }
    }
}

/** Brings a fixed section of `steps` glide steps to where a glide from zero to the targets starts with its
    next sample: its first update takes zero coefficients at once, its next one (due after steps + 1 single
    samples) takes the targets. The glide then runs as it would from any other coefficients. */
void glideFromZero(InterpolatedFirstOrder& f, int steps, float p1, float p2, float p3, float p4)
{
    f.setTargets(0.0f, 0.0f, 0.0f, 0.0f);
    float zero = 0.0f;
    for (int i = 0; i < steps; ++i)
        f.process(&zero, 1);
    f.setTargets(p1, p2, p3, p4);
    f.process(&zero, 1);
}

/** Feeds ones in the given blocks with only p3 set (so the output is p3 itself) and returns the
    outputs together with the number of glide steps taken before each sample: one per sample in
    the (n mod 4) head of a block, one per group of four after it. */
void runOnes(InterpolatedFirstOrder& f, const std::vector<int>& blockSizes, std::vector<float>& out,
             std::vector<int>& stepsBefore)
{
    int steps = 0;
    for (int len : blockSizes)
    {
        std::vector<float> b(static_cast<std::size_t>(len), 1.0f);
        f.process(b.data(), len);
        const int head = len % 4;
        for (int i = 0; i < len; ++i)
        {
            out.push_back(b[static_cast<std::size_t>(i)]);
            stepsBefore.push_back(steps);
            if (i < head || (i - head) % 4 == 3)
                ++steps;
        }
    }
}

TEST(InterpolatedFirstOrder, GlidesTakeLengthMinusOneStepsPerSampleInTheHeadAndPerGroupAfterIt)
{
    const std::vector<std::vector<int>> blockings = {
        std::vector<int>(12, 1), // one step per sample
        {48},                    // one step per group of four
        {6, 6, 6, 6, 6, 6},      // two head samples and one group per block
        {3, 9, 1, 16, 2},
    };
    for (const auto& blocks : blockings)
    {
        InterpolatedFirstOrder f(5); // a glide of 4 steps
        glideFromZero(f, 4, 0.0f, 0.0f, 1.0f, 0.0f);
        std::vector<float> y;
        std::vector<int> steps;
        runOnes(f, blocks, y, steps);
        for (std::size_t n = 0; n < y.size(); ++n)
        {
            const float expected = std::min(steps[n], 4) * 0.25f;
            ASSERT_NEAR(y[n], expected, 1e-12) << "block " << blocks[0] << " sample " << n;
        }
    }
}

TEST(InterpolatedFirstOrder, TargetsAreReachedExactly)
{
    // Steps such as 0.1 / 6 do not add up to the target in float; the end of the glide must still
    // land on it exactly and stay there.
    for (int length : {2, 4, 7, 33})
        for (float target : {0.1f, -0.7f, 3.3f})
        {
            InterpolatedFirstOrder f(length);
            glideFromZero(f, std::max(length - 1, 1), 0.0f, 0.0f, target, 0.0f);
            std::vector<float> y(static_cast<std::size_t>(length) + 6, 1.0f);
            for (float& v : y)
                f.process(&v, 1);
            for (std::size_t n = static_cast<std::size_t>(length) + 1; n < y.size(); ++n)
                EXPECT_EQ(y[n], target) << length << " sample " << n;
        }
}

/** Number of single-sample steps that a change from `from` to `to` of the output takes: from the
    first sample that leaves `from` to the first that equals `to`. */
int glideLength(InterpolatedFirstOrder& f, float from, float to)
{
    int moved = -1;
    for (int n = 0; n < 200; ++n)
    {
        float y = 1.0f;
        f.process(&y, 1);
        if (moved < 0 && y != from)
            moved = n;
        if (moved >= 0 && y == to)
            return n - moved + 1;
    }
    return -1;
}

TEST(InterpolatedFirstOrder, AdaptiveLengthFollowsTheSizeOfTheP3Change)
{
    InterpolatedFirstOrder f(3, 9, 0.5f); // short glide 2 steps, long glide 8 steps

    // The very first targets are taken at once, whatever their size.
    f.setTargets(0.0f, 0.0f, 4.0f, 0.0f);
    EXPECT_EQ(glideLength(f, 0.0f, 4.0f), 1);

    // A change of p3 above the threshold glides long ...
    f.setTargets(0.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(glideLength(f, 4.0f, 1.0f), 8);

    // ... a smaller one short, and one exactly at the threshold too.
    f.setTargets(0.0f, 0.0f, 0.75f, 0.0f);
    EXPECT_EQ(glideLength(f, 1.0f, 0.75f), 2);
    f.setTargets(0.0f, 0.0f, 1.25f, 0.0f);
    EXPECT_EQ(glideLength(f, 0.75f, 1.25f), 2);
    f.setTargets(0.0f, 0.0f, -2.75f, 0.0f);
    EXPECT_EQ(glideLength(f, 1.25f, -2.75f), 8);

    // A fixed section keeps its length for any change.
    InterpolatedFirstOrder fixed(3);
    glideFromZero(fixed, 2, 0.0f, 0.0f, 4.0f, 0.0f);
    EXPECT_EQ(glideLength(fixed, 0.0f, 4.0f), 2);
    fixed.setTargets(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(glideLength(fixed, 4.0f, 0.0f), 2);
}

TEST(InterpolatedFirstOrder, ProcessFixedNeitherGlidesNorTakesUpTargets)
{
    InterpolatedFirstOrder f(5);
    f.setTargets(0.0f, 0.0f, 1.0f, 0.0f);
    std::vector<float> y(20, 1.0f);
    f.processFixed(y.data(), 20);
    for (float v : y)
        EXPECT_NEAR(v, 0.0f, 1e-12);

    // The first process call starts on the targets (no glide up from the zeros of construction).
    std::vector<float> out;
    std::vector<int> steps;
    runOnes(f, {1, 1}, out, steps);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
}

TEST(InterpolatedFirstOrder, ANaNStateIsResetAndTheSectionRecovers)
{
    const Section s = sections[1];
    for (int blockSize : {16, 18})
    {
        const int head = blockSize % 4;
        for (int at = 0; at < 8; ++at)
        {
            for (bool fixed : {false, true})
            {
                std::vector<float> x = noise(static_cast<std::size_t>(blockSize), 5 + at);
                x[static_cast<std::size_t>(at)] = std::numeric_limits<float>::quiet_NaN();
                // The NaN reaches the state at the end of its sample in the head, or at the end
                // of its pair of samples in a group of four.
                const int reset = at < head ? at : head + ((at - head) / 2) * 2 + 1;

                InterpolatedFirstOrder f(2);
                settle(f, s.p2, s.p3, s.p4);
                std::vector<float> y = x;
                if (fixed)
                    f.processFixed(y.data(), blockSize);
                else
                    f.process(y.data(), blockSize);

                const std::vector<float> rest(x.begin() + reset + 1, x.end());
                const std::vector<double> expected = directForm(rest, s.p2, s.p3, s.p4);
                for (std::size_t j = 0; j < rest.size(); ++j)
                    ASSERT_NEAR(y[static_cast<std::size_t>(reset) + 1 + j], expected[j], 1e-5)
                        << "block " << blockSize << " NaN at " << at << " sample " << reset + 1 + j;

                // And the next block is clean.
                std::vector<float> next(8, 0.0f);
                f.process(next.data(), 8);
                for (float v : next)
                    ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
}

TEST(InterpolatedFirstOrder, DecayingStateNeverBecomesSubnormal)
{
    InterpolatedFirstOrder f(2);
    settle(f, -0.9f, 0.3f, 0.5f);
    std::vector<float> y(4000, 0.0f);
    y[0] = 1.0f;
    for (std::size_t pos = 0; pos < y.size(); pos += 100)
        f.process(y.data() + pos, 100);
    for (std::size_t n = 0; n < y.size(); ++n)
        ASSERT_NE(std::fpclassify(y[n]), FP_SUBNORMAL) << n;
}

} // namespace

// Sections run together give what each gives run alone in turn: two on buffers of their own, and four where
// the last two filter the first two's outputs, with new targets every block (so glides and adaptive lengths
// start mid-stream) over blocks with and without a head. The anti-denormal offsets of the two runs differ,
// far below a float's resolution at this signal's level.
TEST(InterpolatedFirstOrder, SectionsRunTogetherMatchTheCallsInTurn)
{
    const std::vector<int> blockSizes = {1, 3, 4, 5, 64, 257, 2, 1024, 7};
    for (const int lanes : {2, 4})
    {
        SCOPED_TRACE(::testing::Message() << lanes << " lanes");
        const auto make = []
        {
            std::vector<InterpolatedFirstOrder> s;
            s.emplace_back(5);
            s.emplace_back(3, 40, 0.1f);
            s.emplace_back(9);
            s.emplace_back(2, 17, 0.05f);
            return s;
        };
        std::vector<InterpolatedFirstOrder> alone = make(), together = make();
        std::vector<float> left = noise(4096, 3), right = noise(4096, 4);
        std::vector<float> leftTogether = left, rightTogether = right;
        std::size_t at = 0;
        for (std::size_t b = 0; b < blockSizes.size(); ++b)
        {
            const int n = blockSizes[b];
            for (std::size_t k = 0; k < 4; ++k)
            {
                const float a = -0.9f + 0.15f * static_cast<float>((b * 3 + k * 5) % 12);
                const float p3 = 0.2f + 0.3f * static_cast<float>((b + k) % 4);
                alone[k].setTargets(1.0f, a, p3, 0.5f - a);
                together[k].setTargets(1.0f, a, p3, 0.5f - a);
            }
            float* l = left.data() + at;
            float* r = right.data() + at;
            float* lt = leftTogether.data() + at;
            float* rt = rightTogether.data() + at;
            alone[0].process(l, n);
            alone[1].process(r, n);
            if (lanes == 4)
            {
                alone[2].process(l, n);
                alone[3].process(r, n);
                const InterpolatedFirstOrder::Lane run[4] = {
                    {&together[0], lt}, {&together[1], rt}, {&together[2], lt}, {&together[3], rt}};
                InterpolatedFirstOrder::processTogether(run, n);
            }
            else
            {
                const InterpolatedFirstOrder::Lane run[2] = {{&together[0], lt}, {&together[1], rt}};
                InterpolatedFirstOrder::processTogether(run, n);
            }
            at += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i < at; ++i)
        {
            ASSERT_NEAR(leftTogether[i], left[i], 1e-6f) << "left sample " << i;
            ASSERT_NEAR(rightTogether[i], right[i], 1e-6f) << "right sample " << i;
        }
    }
}
