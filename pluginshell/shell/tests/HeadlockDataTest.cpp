/*
 * Checks the exchange that passes stereo blocks from a writer to a reader through two slots. write
 * hands its callable a free slot and read hands over the oldest filled one; both return false
 * without calling it when there is no such slot. The single-threaded tests pin down the slot
 * order, the zeroed start, the release of the callable and the clamping of the sample count. The
 * last test runs a producer thread against a consumer and checks that the blocks arrive intact and
 * in order.
 */
#include "HeadlockDataImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using QLN::HeadlockData;
using QLN::HeadlockDataImpl;
using Slot = HeadlockData::StereoBuffer;

TEST(HeadlockData, ReadOnANewObjectFindsNothing)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    bool called = false;
    EXPECT_FALSE(exchange->read([&](Slot*) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(HeadlockData, ANewObjectIsAllZero)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    // Two writes that leave their slots untouched mark both as filled, so the two reads below see
    // the initial contents of each.
    exchange->write([](Slot*) {});
    exchange->write([](Slot*) {});
    for (int i = 0; i < 2; ++i)
        exchange->read(
            [](Slot* slot)
            {
                EXPECT_EQ(slot->numSamples, 0);
                for (int s = 0; s < HeadlockData::kMaxSamples; ++s)
                    ASSERT_TRUE(slot->left[s] == 0.0f && slot->right[s] == 0.0f);
            });
}

TEST(HeadlockData, TwoSlotsFillInTurnAndAThirdWriteIsRefused)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    std::vector<Slot*> written;
    EXPECT_TRUE(exchange->write([&](Slot* s) { written.push_back(s); }));
    EXPECT_TRUE(exchange->write([&](Slot* s) { written.push_back(s); }));
    bool thirdCalled = false;
    EXPECT_FALSE(exchange->write([&](Slot*) { thirdCalled = true; }));
    EXPECT_FALSE(thirdCalled);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0], written[1]);

    std::vector<Slot*> read;
    EXPECT_TRUE(exchange->read([&](Slot* s) { read.push_back(s); }));
    EXPECT_TRUE(exchange->read([&](Slot* s) { read.push_back(s); }));
    EXPECT_FALSE(exchange->read([&](Slot* s) { read.push_back(s); }));
    EXPECT_EQ(read, written) << "the oldest filled slot is read first";

    // Both slots are free again after the reads, and the writer goes on in turn, back to the first
    // slot.
    Slot* again = nullptr;
    EXPECT_TRUE(exchange->write([&](Slot* s) { again = s; }));
    EXPECT_EQ(again, written[0]);
}

TEST(HeadlockData, TheCallableIsConsumedWhetherOrNotItRuns)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    auto token = std::make_shared<int>(0);
    exchange->write([token](Slot*) {});
    exchange->write([token](Slot*) {});
    exchange->write([token](Slot*) {}); // refused
    // A count of 1 means that only the local token is left: the exchange has kept no copy of a
    // callable, not even of the refused one.
    EXPECT_EQ(token.use_count(), 1);
    exchange->read([token](Slot*) {});
    EXPECT_EQ(token.use_count(), 1);
}

TEST(HeadlockData, BlocksLongerThanASlotNeverOverflowIt)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    const int longBlock = 2 * HeadlockData::kMaxSamples;
    std::vector<float> left(longBlock), right(longBlock);
    for (int i = 0; i < longBlock; ++i)
    {
        left[static_cast<std::size_t>(i)] = static_cast<float>(i);
        // Left values are zero or more and right values are below zero (index 0 holds 0 and -1),
        // so a sample that lands in the wrong channel cannot pass for a right one.
        right[static_cast<std::size_t>(i)] = -static_cast<float>(i) - 1.0f;
    }
    ASSERT_TRUE(
        exchange->write([&](Slot* s) { HeadlockData::fill(*s, left.data(), right.data(), longBlock); }));
    // A writer that claims more samples than a slot holds is clamped too.
    ASSERT_TRUE(exchange->write([](Slot* s) { s->numSamples = 1 << 20; }));

    ASSERT_TRUE(exchange->read(
        [&](Slot* s)
        {
            ASSERT_EQ(s->numSamples, HeadlockData::kMaxSamples);
            for (int i = 0; i < HeadlockData::kMaxSamples; ++i)
            {
                ASSERT_EQ(s->left[i], left[static_cast<std::size_t>(i)]);
                ASSERT_EQ(s->right[i], right[static_cast<std::size_t>(i)])
                    << "the left copy ran into the right";
            }
        }));
    ASSERT_TRUE(exchange->read([](Slot* s) { EXPECT_EQ(s->numSamples, HeadlockData::kMaxSamples); }));
}

// One producer and one consumer, as the stereo loudness plug-in and a reader would run: every block
// arrives, in order, complete, whatever the timing.
TEST(HeadlockDataConcurrent, OneProducerOneConsumerLoseNothing)
{
    auto exchange = std::make_unique<HeadlockDataImpl>();
    constexpr int kBlocks = 20000;
    std::atomic<bool> failed{false};

    std::thread producer(
        [&]
        {
            std::vector<float> left(8192), right(8192);
            for (int block = 0; block < kBlocks; ++block)
            {
                // 7919 is odd and so shares no factor with 8192: the lengths run through all of 1
                // to 8192 before repeating. Block 0 has 1 sample, block 1 has 7920, block 2 has
                // 7647.
                const int length = 1 + (block * 7919) % 8192;
                for (int i = 0; i < std::min(length, 64); ++i)
                {
                    left[static_cast<std::size_t>(i)] = static_cast<float>(block);
                    right[static_cast<std::size_t>(i)] = static_cast<float>(block + i);
                }
                while (!exchange->write([&](Slot* s)
                                        { HeadlockData::fill(*s, left.data(), right.data(), length); }))
                {
                    // After a failure the consumer stops reading, so without this exit the
                    // producer would retry a full exchange for ever and join would hang.
                    if (failed)
                        return;
                    std::this_thread::yield();
                }
            }
        });

    int expected = 0;
    while (expected < kBlocks && !failed)
    {
        const bool got = exchange->read(
            [&](Slot* s)
            {
                // The length is worked out again from the reader's own counter, so a lost,
                // repeated or reordered block shows up as a wrong length or wrong samples.
                const int length = 1 + (expected * 7919) % 8192;
                if (s->numSamples != std::min(length, HeadlockData::kMaxSamples))
                    failed = true;
                for (int i = 0; i < std::min(length, 64); ++i)
                    if (s->left[i] != static_cast<float>(expected) ||
                        s->right[i] != static_cast<float>(expected + i))
                        failed = true;
            });
        if (got)
            ++expected;
        else
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(expected, kBlocks);
    EXPECT_FALSE(exchange->read([](Slot*) {}));
}

} // namespace
