/*
 * Runs a ramp through the delay line in blocks of changing length and compares the result with a
 * queue that delays sample by sample. The ramp starts at 1, so its samples differ from the initial
 * silence. The expected outputs assume a line that has processed nothing yet, because the line
 * carries its contents from one block to the next.
 */
#include "blocks/FixedDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace
{

std::vector<float> runBlocks(QLN::FixedDelay& line, const std::vector<float>& in,
                             const std::vector<int>& blocks)
{
    std::vector<float> out = in;
    std::size_t at = 0;
    for (std::size_t b = 0; at < out.size(); ++b)
    {
        // The block lengths repeat in a cycle, and the last block is cut to what remains. Each
        // length must be positive, or the loop would not advance.
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(out.size() - at));
        line.process(out.data() + at, n);
        at += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<float> delayed(const std::vector<float>& in, int d)
{
    // The d zeros come out first: with d 2, the input 1, 2, 3 gives 0, 0, 1.
    std::deque<float> queue(static_cast<std::size_t>(d), 0.0f);
    std::vector<float> out;
    for (const float v : in)
    {
        queue.push_back(v);
        out.push_back(queue.front());
        queue.pop_front();
    }
    return out;
}

std::vector<float> ramp(int n)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    return x;
}

TEST(FixedDelay, DelaysByWholeSamplesAcrossBlocks)
{
    QLN::FixedDelay line(1000, 0.02f); // up to 20 samples
    // 0.0055 s at 1000 Hz is 5.5 samples, and the fraction is dropped.
    EXPECT_EQ(line.setDelay(0.0055f), 5);
    const std::vector<float> in = ramp(100);
    EXPECT_EQ(runBlocks(line, in, {3, 7, 1, 16}), delayed(in, 5));
}

// Without setDelay the line delays by one sample instead of taking a modulo by zero.
TEST(FixedDelay, DefaultDelayIsOneSample)
{
    QLN::FixedDelay line(48000, 0.01f);
    const std::vector<float> in = ramp(10);
    EXPECT_EQ(runBlocks(line, in, {4}), delayed(in, 1));
}

TEST(FixedDelay, DelayIsKeptWithinTheRing)
{
    QLN::FixedDelay line(1000, 0.0105f); // ceil(10.5) = 11 samples
    EXPECT_EQ(line.setDelay(0.0f), 1);
    EXPECT_EQ(line.setDelay(-2.0f), 1);
    EXPECT_EQ(line.setDelay(1.0f), 11);
    const std::vector<float> in = ramp(40);
    EXPECT_EQ(runBlocks(line, in, {8}), delayed(in, 11));

    QLN::FixedDelay empty(0, 1.0f); // no length at all still gets one sample of ring
    EXPECT_EQ(empty.setDelay(1.0f), 1);
    EXPECT_EQ(runBlocks(empty, in, {5}), delayed(in, 1));
}

} // namespace
