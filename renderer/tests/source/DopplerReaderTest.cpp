#include "source/DopplerReader.h"

#include "blocks/CircularBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

namespace
{

constexpr int kLine = 8192;
constexpr float kRate = 48000.0f;
constexpr float kSecondsPerUnit = 0.0625f; // setDelay(a, n, 0.0625): a * 0.0625 s = a * 3000 samples

/** A line fed with the running sample number, so every sample read tells how far back it lies, and a
    reader of it. */
class DopplerRig
{
  public:
    explicit DopplerRig(int lineSize) : line(lineSize, kRate), doppler(&line, kRate)
    {
        std::vector<float> x(static_cast<std::size_t>(lineSize));
        for (float& v : x)
            v = static_cast<float>(++written);
        line.write(x.data(), lineSize);
    }

    /** Writes n new samples, runs the reader and returns the delay (in samples) of every output sample. */
    std::vector<int> block(int n)
    {
        std::vector<float> x(static_cast<std::size_t>(n));
        for (float& v : x)
            v = static_cast<float>(++written);
        line.write(x.data(), n);
        std::vector<float> out(static_cast<std::size_t>(n));
        doppler.process(out.data(), n);
        std::vector<int> delays(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            delays[static_cast<std::size_t>(i)] =
                static_cast<int>(written - (n - 1 - i) - static_cast<long>(out[static_cast<std::size_t>(i)]));
        return delays;
    }

    QLN::CircularBuffer line;
    QLN::DopplerReader doppler;
    long written = 0;
};

struct DopplerFixture : ::testing::Test, DopplerRig
{
    DopplerFixture() : DopplerRig(kLine) {}
};

/** The smoothed delay in double precision: one step before each of the first n mod 4 samples, then one
    per group of four. */
class ReferenceGlide
{
  public:
    ReferenceGlide(double start, double pole) : smoothed(start), pole(pole) {}

    std::vector<double> block(int delay, int n)
    {
        std::vector<double> out(static_cast<std::size_t>(n));
        const double increment = delay * (1.0 - pole);
        for (int i = 0; i < n; ++i)
        {
            if (i < n % 4 || (i - n % 4) % 4 == 0)
                smoothed = pole * smoothed + increment;
            out[static_cast<std::size_t>(i)] = smoothed;
        }
        return out;
    }

  private:
    double smoothed;
    double pole;
};

TEST_F(DopplerFixture, FirstFourDelaysJumpThenTheDelayGlides)
{
    const float units[4] = {0.5f, 0.25f, 0.125f, 0.75f};
    const int samples[4] = {1500, 750, 375, 2250};
    for (int k = 0; k < 4; ++k)
    {
        doppler.setDelay(units[k], 256, kSecondsPerUnit);
        for (const int d : block(256))
            ASSERT_EQ(d, samples[k]) << "call " << k + 1;
    }

    doppler.setDelay(0.5f, 256, kSecondsPerUnit); // fifth call: glides from 2250 towards 1500
    ReferenceGlide reference(2250.0, 0.9995);
    for (int b = 0; b < 20; ++b)
    {
        const int n = b % 2 == 0 ? 256 : 13; // 13: one sample before the groups of four
        const std::vector<int> got = block(n);
        const std::vector<double> expected = reference.block(1500, n);
        for (int i = 0; i < n; ++i)
            ASSERT_LE(std::abs(got[static_cast<std::size_t>(i)] -
                               static_cast<int>(std::floor(expected[static_cast<std::size_t>(i)]))),
                      1)
                << "block " << b << " sample " << i;
        for (int i = n % 4; i < n; i += 4) // one delay per group of four samples
            for (int k = 1; k < 4; ++k)
                ASSERT_EQ(got[static_cast<std::size_t>(i + k)], got[static_cast<std::size_t>(i)]);
        EXPECT_LT(got.back(), 2250);
        EXPECT_GT(got.back(), 1500);
    }
}

struct SettleCase
{
    float from;
    float to;
};

class DopplerSettle : public DopplerFixture, public ::testing::WithParamInterface<SettleCase>
{
};

// A constant delay is reached exactly, from below and from above (a float smoother alone can stall a
// fraction of a sample short of it).
TEST_P(DopplerSettle, ConstantDelaySettlesAtThatDelay)
{
    for (int k = 0; k < 4; ++k)
        doppler.setDelay(GetParam().from, 256, kSecondsPerUnit);
    doppler.setDelay(GetParam().to, 256, kSecondsPerUnit);
    const int target = static_cast<int>(GetParam().to * 3000.0f);
    ReferenceGlide reference(GetParam().from * 3000.0, 0.9995);
    std::vector<int> got;
    for (int b = 0; b < 400; ++b)
    {
        got = block(256);
        const std::vector<double> expected = reference.block(target, 256);
        for (int i = 0; i < 256; ++i) // never ahead of the glide (no early jump to the target)
            ASSERT_LE(std::abs(got[static_cast<std::size_t>(i)] -
                               static_cast<int>(std::floor(expected[static_cast<std::size_t>(i)]))),
                      1)
                << "block " << b << " sample " << i;
    }
    for (const int d : got)
        EXPECT_EQ(d, target);
}

INSTANTIATE_TEST_SUITE_P(Directions, DopplerSettle,
                         ::testing::Values(SettleCase{0.125f, 0.75f}, SettleCase{0.75f, 0.125f},
                                           SettleCase{0.5f, 0.5625f}));

struct SmoothingCase
{
    float x;
    double pole;
};

class DopplerSmoothing : public DopplerFixture, public ::testing::WithParamInterface<SmoothingCase>
{
};

// The pole is 0.999 + 0.0005 * clamp(1 - x, 0, 1).
TEST_P(DopplerSmoothing, GlidesWithThePoleOfItsSetting)
{
    doppler.setSmoothing(GetParam().x);
    for (int k = 0; k < 4; ++k)
        doppler.setDelay(0.125f, 256, kSecondsPerUnit); // 375
    doppler.setDelay(0.5f, 256, kSecondsPerUnit);       // towards 1500
    ReferenceGlide reference(375.0, GetParam().pole);
    for (int b = 0; b < 10; ++b)
    {
        const std::vector<int> got = block(256);
        const std::vector<double> expected = reference.block(1500, 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_LE(std::abs(got[static_cast<std::size_t>(i)] -
                               static_cast<int>(std::floor(expected[static_cast<std::size_t>(i)]))),
                      1)
                << "block " << b << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DopplerSmoothing,
                         ::testing::Values(SmoothingCase{0.0f, 0.9995}, SmoothingCase{1.0f, 0.999},
                                           SmoothingCase{4.0f, 0.999}, SmoothingCase{-3.0f, 0.9995},
                                           SmoothingCase{0.5f, 0.99925}));

TEST_F(DopplerFixture, DelayIsKeptInsideTheLine)
{
    doppler.setDelay(100.0f, 256, kSecondsPerUnit); // far beyond the line: lowered to size - 256
    for (const int d : block(256))
        ASSERT_EQ(d, kLine - 256);
    for (const int d : block(1000)) // a longer block lowers it again
        ASSERT_EQ(d, kLine - 1000);
    doppler.setDelay(-1.0f, 256, kSecondsPerUnit); // below one sample: 0
    for (const int d : block(64))
        ASSERT_EQ(d, 0);
}

struct StopCase
{
    const char* name;
    int startSteps; // delays in steps of 1/256 unit, 11.71875 samples each
    int stepPerBlock;
    int movingBlocks;
    int blockSize;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class DopplerStop : public ::testing::TestWithParam<StopCase>
{
};

// A distant source (20000 to 24000 samples, half a second at 48 kHz) moves and stops. The read position
// follows the double-precision glide to within a small fraction of a sample all the way into the stop,
// then settles on the target: no stall short of it and no jump of whole samples at the end.
TEST_P(DopplerStop, DistantSourceStopsWithoutAJump)
{
    const StopCase& c = GetParam();
    constexpr double kSamplesPerStep = 11.71875; // 3000 / 256
    constexpr double kTolerance = 0.05;
    DopplerRig rig(32768);
    auto setSteps = [&](int steps)
    {
        rig.doppler.setDelay(static_cast<float>(steps) / 256.0f, c.blockSize, kSecondsPerUnit);
        return static_cast<int>(std::floor(steps * kSamplesPerStep));
    };
    for (int k = 0; k < 4; ++k)
        setSteps(c.startSteps);
    // The pole is the single-precision 0.9995 (0.99949997...): over a glide of thousands of samples the
    // difference from the decimal value alone adds up to a twentieth of a sample.
    ReferenceGlide reference(std::floor(c.startSteps * kSamplesPerStep), static_cast<double>(0.9995f));

    int steps = c.startSteps;
    int target = 0;
    std::vector<int> got;
    const int stoppedBlocks = 200000 / c.blockSize;
    for (int b = 0; b < c.movingBlocks + stoppedBlocks; ++b)
    {
        if (b < c.movingBlocks)
            steps += c.stepPerBlock;
        target = setSteps(steps);
        got = rig.block(c.blockSize);
        const std::vector<double> expected = reference.block(target, c.blockSize);
        for (int i = 0; i < c.blockSize; ++i)
        {
            const double m = expected[static_cast<std::size_t>(i)];
            const int d = got[static_cast<std::size_t>(i)];
            ASSERT_TRUE(d >= std::floor(m - kTolerance) && d <= std::floor(m + kTolerance))
                << "block " << b << " sample " << i << ": read at " << d << ", glide at " << m;
        }
    }
    for (const int d : got)
        EXPECT_EQ(d, target);
}

const StopCase kStopCases[] = {
    {"MovingAwayThenStopping", 1800, 1, 120, 256},
    {"ApproachingThenStopping", 2040, -2, 80, 256},
    {"OddBlocks", 1750, 1, 100, 130},
    {"LongGlideAfterAJump", 1707, 340, 1, 256},
};

INSTANTIATE_TEST_SUITE_P(Sources, DopplerStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace
