#include "platform/Snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{

using Block = std::array<float, 13>;

Block filled(float value)
{
    Block b;
    b.fill(value);
    return b;
}

TEST(Snapshot, StartsAtItsInitialValueAndReadsWhatWasStored)
{
    QLN::Snapshot<Block> snapshot(filled(1.5f));
    EXPECT_EQ(snapshot.load(), filled(1.5f));
    for (float v : {2.0f, -3.0f, 0.25f})
    {
        snapshot.store(filled(v));
        EXPECT_EQ(snapshot.load(), filled(v));
    }

    struct Odd // a size that is not a whole number of words
    {
        char bytes[7];
    };
    QLN::Snapshot<Odd> odd(Odd{{1, 2, 3, 4, 5, 6, 7}});
    odd.store(Odd{{7, 6, 5, 4, 3, 2, 1}});
    EXPECT_EQ(odd.load().bytes[0], 7);
    EXPECT_EQ(odd.load().bytes[6], 1);
}

// Writers store blocks whose entries are all the same; a reader that ever saw two different entries in one
// block would have taken half of one write and half of another.
TEST(SnapshotConcurrent, ReadersNeverSeeAMixOfTwoWrites)
{
    QLN::Snapshot<Block> snapshot(filled(0.0f));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> reads{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back(
            [&]
            {
                while (!stop.load(std::memory_order_relaxed))
                {
                    const Block b = snapshot.load();
                    for (float v : b)
                        if (v != b[0])
                        {
                            mixed.fetch_add(1);
                            break;
                        }
                    reads.fetch_add(1, std::memory_order_relaxed);
                }
            });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back(
            [&, w]
            {
                for (int i = 1; i <= 20000; ++i)
                    snapshot.store(filled(static_cast<float>(i * 2 + w)));
            });
    for (auto& t : writers)
        t.join();
    // Let the readers see the last value too.
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();

    EXPECT_EQ(mixed.load(), 0);
    const Block last = snapshot.load();
    EXPECT_TRUE(last[0] == 40000.0f || last[0] == 40001.0f);
}

} // namespace
