#include "blocks/XfadeDelay.h"

#include "blocks/CircularBuffer.h"
#include "blocks/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace
{

constexpr int kLine = 8192;
constexpr int kTableSize = 1024;
constexpr int kHalf = kTableSize / 2;
constexpr int kMaxBlock = 4096;

/** The reader as described, sample by sample in double precision: a delay change fades the new delay in
    with t / half and the old one out with (half - 1 - t) / half (the triangle window) over the first half
    samples after the change, whatever the blocks; then the new delay alone. */
class ReferenceReader
{
  public:
    explicit ReferenceReader(bool decimated) : decimated(decimated), history(kLine, 0.0) {}

    void write(const std::vector<float>& x) { history.insert(history.end(), x.begin(), x.end()); }

    void request(int d)
    {
        const int c = std::max(0, std::min(d, kLine));
        if (c != current && !fading)
        {
            target = c;
            fading = true;
            t = 0;
        }
    }

    std::vector<double> process(int n)
    {
        std::vector<double> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            const double in = sample(target, n, i);
            if (fading && t < kHalf)
            {
                const double out0 = sample(current, n, i);
                out[static_cast<std::size_t>(i)] = in * (static_cast<double>(t) / kHalf) +
                                                   out0 * (static_cast<double>(kHalf - 1 - t) / kHalf);
                ++t;
            }
            else
            {
                out[static_cast<std::size_t>(i)] = in;
            }
        }
        if (fading && t >= kHalf)
        {
            current = target;
            fading = false;
        }
        return out;
    }

  private:
    double sample(int delay, int n, int k) const
    {
        const int span = decimated ? 2 * n : n;
        delay = std::min(delay, kLine - span);
        const int age = decimated ? delay + span - 2 * k : delay + span - k;
        return history[history.size() - static_cast<std::size_t>(age)];
    }

    bool decimated;
    std::vector<double> history;
    int current = 0;
    int target = 0;
    bool fading = false;
    int t = 0;
};

struct XfadeCase
{
    const char* name;
    std::vector<int> blocks; // cycled
    bool decimated;
};

class XfadeDelayFade : public ::testing::TestWithParam<XfadeCase>
{
};

// Short blocks, blocks that do not divide the fade (the old delay must fade all the way out, not be cut at
// the block before the end) and blocks longer than the table's half (which must not read past the table).
TEST_P(XfadeDelayFade, CrossfadesOverHalfTheTableForAnyBlocks)
{
    const XfadeCase& c = GetParam();
    QLN::CircularBuffer line(kLine, 48000.0f);
    QLN::Table table(kTableSize);
    table.fillTriangle();
    QLN::XfadeDelay reader(&line, &table, kMaxBlock, c.decimated);
    ReferenceReader reference(c.decimated);

    // Delay requests before given blocks; some land during a fade and are dropped.
    const std::map<int, int> requests = {{2, 300}, {3, 1000}, {12, 50}, {13, 2000}, {24, -20}, {30, 99999}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int block = 0; block < 40; ++block)
    {
        int n = c.blocks[static_cast<std::size_t>(block) % c.blocks.size()];
        if (c.decimated)
            n = std::min(n, kLine / 2);
        std::vector<float> x(static_cast<std::size_t>(c.decimated ? 2 * n : n));
        for (float& v : x)
            v = dist(rng);
        line.write(x.data(), static_cast<int>(x.size()));
        reference.write(x);

        const auto r = requests.find(block);
        if (r != requests.end())
        {
            EXPECT_EQ(reader.setDelaySamples(r->second), std::min(r->second, kLine));
            reference.request(r->second);
        }

        std::vector<float> out(static_cast<std::size_t>(n));
        reader.process(out.data(), n);
        const std::vector<double> expected = reference.process(n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-6)
                << "block " << block << " sample " << i;
    }
}

const XfadeCase kXfadeCases[] = {
    {"Blocks64", {64}, false},
    {"Blocks100", {100}, false},
    {"Blocks512", {512}, false},
    {"Blocks700", {700}, false},
    {"Blocks4096", {4096}, false},
    {"MixedBlocks", {100, 37, 4096, 1, 300, 512, 3}, false},
    {"DecimatedBlocks128", {128}, true},
    {"DecimatedBlocks100", {100}, true},
    {"DecimatedBlocks2048", {2048}, true},
};

INSTANTIATE_TEST_SUITE_P(Blocks, XfadeDelayFade, ::testing::ValuesIn(kXfadeCases),
                         [](const ::testing::TestParamInfo<XfadeCase>& info) { return info.param.name; });

struct ReaderFixture : ::testing::Test
{
    ReaderFixture()
    {
        table.fillEqualPowerWindow();
        std::vector<float> x(kLine);
        for (int i = 0; i < kLine; ++i)
            x[static_cast<std::size_t>(i)] = static_cast<float>(i);
        line.write(x.data(), kLine);
    }

    std::vector<float> run(int n)
    {
        std::vector<float> out(static_cast<std::size_t>(n));
        reader.process(out.data(), n);
        return out;
    }

    std::vector<float> readAt(int delay, int n) const
    {
        std::vector<float> out(static_cast<std::size_t>(n));
        line.read(out.data(), delay, n);
        return out;
    }

    QLN::CircularBuffer line{kLine, 48000.0f};
    QLN::Table table{kTableSize};
    QLN::XfadeDelay reader{&line, &table, 1024, false};
};

TEST_F(ReaderFixture, RequestDuringAFadeReturnsTheClampedValueAndChangesNothing)
{
    EXPECT_EQ(reader.setDelaySamples(400), 400);
    run(256); // half of the fade
    EXPECT_EQ(reader.setDelaySamples(50000), kLine);
    EXPECT_EQ(reader.setDelaySamples(-7), -7);
    run(256); // fade complete
    EXPECT_EQ(run(256), readAt(400, 256));
    EXPECT_EQ(run(256), readAt(400, 256)); // the dropped requests never start a fade
}

TEST_F(ReaderFixture, DelayInMilliseconds)
{
    reader.setDelayMs(10.0f); // 480 samples at 48 kHz
    run(512);
    EXPECT_EQ(run(64), readAt(480, 64));

    reader.setDelayMs(0.01f); // below one sample: 0
    run(512);
    EXPECT_EQ(run(64), readAt(0, 64));

    reader.setDelayMs(1e9f); // lowered to the line
    run(512);
    EXPECT_EQ(run(64), readAt(kLine, 64));
}

// A block longer than the reader's scratch reads its newest part; the rest is silence.
TEST_F(ReaderFixture, BlockLongerThanTheScratch)
{
    const std::vector<float> out = run(1500);
    const std::vector<float> tail = readAt(0, 1024);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 476, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(std::vector<float>(out.begin() + 476, out.end()), tail);
}

} // namespace
