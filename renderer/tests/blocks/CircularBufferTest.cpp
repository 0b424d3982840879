/*
 * Compares the circular sample line with a plain deque that remembers what was written. The random
 * test sends the same blocks to both, then checks plain and decimated reads by ages counted back
 * from the newest sample, which needs no knowledge of wrap-around. Each block has to reach both
 * before a read is compared, or the ages would refer to different samples. The tests after it use
 * short lines and hand-counted samples to pin the write position, lowered delays, overlong blocks,
 * the length in milliseconds and the modulo.
 */
#include "blocks/CircularBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace
{

/** Everything ever written, oldest first, starting with size zeros (the line starts cleared). The
    sample `age` places before the newest end is history[history.size() - age]. */
class ReferenceLine
{
  public:
    explicit ReferenceLine(int size) : size(size), history(static_cast<std::size_t>(size), 0.0f) {}

    void write(const std::vector<float>& x)
    {
        history.insert(history.end(), x.begin(), x.end());
        // at() looks back at most size samples, so trimming to 4 * size + 8192 bounds the memory
        // and cannot change a result.
        while (history.size() > static_cast<std::size_t>(4 * size + 8192))
            history.pop_front();
    }

    float at(int age) const
    {
        // age must be at least 1, since 0 would index one past the newest sample. Beyond size,
        // silence is expected even while the deque still holds the sample.
        return age > size ? 0.0f : history[history.size() - static_cast<std::size_t>(age)];
    }

    std::vector<float> read(int delay, int n) const
    {
        // The max is applied last because size - n is negative for a block longer than the line.
        // With size 4 and n 6 the delay becomes 0 and the ages run from 6 to 1, the first two
        // reading as zero.
        delay = std::max(0, std::min(delay, size - n));
        std::vector<float> out(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(k)] = at(delay + n - k);
        return out;
    }

    std::vector<float> readDecimated(int delay, int n) const
    {
        // n outputs span 2 * n samples, hence the tighter limit. With size 10, delay 0 and n 3 the
        // ages are 6, 4 and 2, so the newest sample is not among them.
        delay = std::max(0, std::min(delay, size - 2 * n));
        std::vector<float> out(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(k)] = at(delay + 2 * n - 2 * k);
        return out;
    }

  private:
    int size;
    std::deque<float> history;
};

class CircularBufferRandom : public ::testing::TestWithParam<int>
{
};

// Random writes and reads (including wrap-around, clamped delays, negative delays, blocks longer than the
// line) against the plain history above.
TEST_P(CircularBufferRandom, ReadsMatchTheWrittenHistory)
{
    const int size = GetParam();
    QLN::CircularBuffer line(size, 48000.0f);
    ReferenceLine reference(size);
    std::mt19937 rng(static_cast<unsigned>(size));
    std::uniform_int_distribution<int> blockDist(1, size + size / 2 + 1);
    std::uniform_int_distribution<int> delayDist(-3, size + 3);
    // Counting up gives each sample its own value, so a misplaced read cannot match by chance. At
    // most 300 * 1501 samples are written, well below 2^24, where float stops holding every
    // integer.
    float next = 1.0f;

    for (int step = 0; step < 300; ++step)
    {
        std::vector<float> block(static_cast<std::size_t>(blockDist(rng)));
        for (float& v : block)
            v = next++;
        line.write(block.data(), static_cast<int>(block.size()));
        reference.write(block);
        ASSERT_GE(line.end(), 1);
        ASSERT_LE(line.end(), size);

        for (int r = 0; r < 4; ++r)
        {
            const int n = blockDist(rng);
            const int delay = delayDist(rng);
            // -1 is never written to the line, so an output sample left unset shows up.
            std::vector<float> got(static_cast<std::size_t>(n), -1.0f);
            line.read(got.data(), delay, n);
            ASSERT_EQ(got, reference.read(delay, n)) << "step " << step << " delay " << delay << " n " << n;

            const int half = std::max(1, n / 2);
            std::vector<float> dec(static_cast<std::size_t>(half), -1.0f);
            line.readDecimated(dec.data(), delay, half);
            ASSERT_EQ(dec, reference.readDecimated(delay, half))
                << "step " << step << " delay " << delay << " n " << half;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CircularBufferRandom, ::testing::Values(1, 2, 7, 64, 1000));

TEST(CircularBuffer, WriteOfTheRestWrapsToTheStart)
{
    QLN::CircularBuffer line(10, 48000.0f);
    EXPECT_EQ(line.end(), 10); // nothing written yet: the end is the size
    const float a[3] = {1, 2, 3};
    line.write(a, 3);
    EXPECT_EQ(line.end(), 3);
    const float b[7] = {4, 5, 6, 7, 8, 9, 10};
    line.write(b, 7);
    EXPECT_EQ(line.end(), 10);

    float newest[4];
    line.read(newest, 0, 4);
    EXPECT_EQ(std::vector<float>(newest, newest + 4), (std::vector<float>{7, 8, 9, 10}));

    const float c[4] = {11, 12, 13, 14};
    line.write(c, 4);
    EXPECT_EQ(line.end(), 4);
    float wrapped[6];
    line.read(wrapped, 1, 6); // ends one sample before 14, across the wrap
    EXPECT_EQ(std::vector<float>(wrapped, wrapped + 6), (std::vector<float>{8, 9, 10, 11, 12, 13}));
}

TEST(CircularBuffer, TooLongADelayReadsAtSizeMinusN)
{
    QLN::CircularBuffer line(8, 48000.0f);
    const float x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    line.write(x, 8);
    float out[3];
    line.read(out, 100, 3); // delay lowered to 5: the oldest three samples
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 2, 3}));
    line.readDecimated(out, 100, 3); // delay lowered to 2: 1, 3, 5 of the oldest six
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 3, 5}));
}

// A line shorter than a block keeps its newest samples and reads the part it cannot hold as silence.
TEST(CircularBuffer, BlockLongerThanTheLineStaysInside)
{
    QLN::CircularBuffer line(4, 8000.0f);
    std::vector<float> x(11);
    for (int i = 0; i < 11; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    line.write(x.data(), 11);
    std::vector<float> out(6, -1.0f);
    line.read(out.data(), 0, 6);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 8, 9, 10, 11}));
}

TEST(CircularBuffer, MillisecondLength)
{
    // A float first argument is a length in milliseconds, while the int used in the tests above is
    // a count of samples. 10 ms at 44100 Hz is 441 samples.
    EXPECT_EQ(QLN::CircularBuffer(500.0f, 48000.0f).getSize(), 24000);
    EXPECT_EQ(QLN::CircularBuffer(500.0f, 44100.0f).getSize(), 22050);
    EXPECT_EQ(QLN::CircularBuffer(10.0f, 44100.0f).getSize(), 441);
    EXPECT_EQ(QLN::CircularBuffer(500.0f, 8000.0f).getSampleRate(), 8000.0f);
}

TEST(CircularBuffer, WrapIsAPositiveModulo)
{
    EXPECT_EQ(QLN::CircularBuffer::wrap(-1, 10), 9);
    EXPECT_EQ(QLN::CircularBuffer::wrap(-10, 10), 0);
    // -23 % 10 is -3 in C++, and adding the size once gives 7.
    EXPECT_EQ(QLN::CircularBuffer::wrap(-23, 10), 7);
    EXPECT_EQ(QLN::CircularBuffer::wrap(23, 10), 3);
    EXPECT_EQ(QLN::CircularBuffer::wrap(0, 1), 0);
}

} // namespace
