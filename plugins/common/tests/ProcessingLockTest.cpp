/*
 * Checks the lock word that keeps a plug-in's audio blocks and its reconfigurations apart, through
 * the two scoped guards that take it. A table first goes through the cases one thread can meet by
 * itself, comparing the word before, during and after each guard. Two threaded tests then show
 * that a reconfiguration waits for the block in progress, and that a block which may process finds
 * the shared objects complete. Each test ends by checking that the word is free again.
 */
#include "plugincommon/ProcessingLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using QLN::Audio::ProcessingLock;

// Who has the word before the side under test arrives. Both run on the same thread, one nested in
// the other.
enum class Holder
{
    Nobody,
    Block,          // a block in progress on this thread
    Reconfiguration // a reconfiguration further up this thread
};

enum class Side
{
    Process,
    Reconfigure
};

struct Case
{
    const char* what;
    Holder holder;
    Side side;
    bool owns;
    // Not compared in the Reconfigure rows, whatever value stands there.
    bool mayProcess; // for the process side
    int during;      // the word while both are held
    int after;       // the word once the side let go and the holder still holds it
};

// A reconfiguration inside a block is left out on purpose: on one thread it would wait for a block
// that cannot end, so a second thread tests it below. In the third row the outer block sets the
// word to 1, the inner one does not own it but may process, and the word is still 1 after the
// inner one ends, because a guard that took nothing gives nothing back.
const Case kCases[] = {
    {"a free word is taken by a block", Holder::Nobody, Side::Process, true, true, 1, 0},
    {"a free word is taken by a reconfiguration", Holder::Nobody, Side::Reconfigure, true, true, -1, 0},
    {"a block shares the word with the block in progress", Holder::Block, Side::Process, false, true, 1, 1},
    {"a block leaves the engine objects alone while they are replaced", Holder::Reconfiguration,
     Side::Process, false, false, -1, -1},
    {"a nested reconfiguration goes on without the word and leaves it to its owner", Holder::Reconfiguration,
     Side::Reconfigure, false, true, -1, -1},
};

TEST(ProcessingLock, EachSideTakesOnlyAFreeWordAndGivesBackOnlyWhatItTook)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.what);
        ProcessingLock lock;
        ASSERT_EQ(lock.state(), ProcessingLock::kFree);
        {
            // At most one of these is filled. They live in the outer scope, so the holder outlasts
            // the side under test and "after" is read while it still holds the word.
            std::optional<ProcessingLock::Process> block;
            std::optional<ProcessingLock::Reconfigure> reconfiguration;
            if (c.holder == Holder::Block)
                block.emplace(lock);
            else if (c.holder == Holder::Reconfiguration)
                reconfiguration.emplace(lock);
            {
                if (c.side == Side::Process)
                {
                    ProcessingLock::Process side(lock);
                    EXPECT_EQ(side.ownsLock(), c.owns);
                    EXPECT_EQ(side.mayProcess(), c.mayProcess);
                    EXPECT_EQ(lock.state(), c.during);
                }
                else
                {
                    ProcessingLock::Reconfigure side(lock);
                    EXPECT_EQ(side.ownsLock(), c.owns);
                    EXPECT_EQ(lock.state(), c.during);
                }
            }
            EXPECT_EQ(lock.state(), c.after);
        }
        EXPECT_EQ(lock.state(), ProcessingLock::kFree) << "the holder gave the word back";
    }
}

TEST(ProcessingLockConcurrent, AReconfigurationWaitsForTheBlockInProgressAndThenOwnsTheWord)
{
    ProcessingLock lock;
    std::atomic<bool> reconfiguring{false};
    std::atomic<bool> finish{false};
    // An optional, so that the block can be ended with reset() in the middle of the test while the
    // lock lives on.
    std::optional<ProcessingLock::Process> block(std::in_place, lock);
    ASSERT_TRUE(block->ownsLock());

    std::thread shell(
        [&]
        {
            // The constructor returns only once the word is taken, so the flag below cannot be set
            // while the block is running.
            ProcessingLock::Reconfigure change(lock);
            EXPECT_TRUE(change.ownsLock());
            reconfiguring = true;
            // Keeps the word at -1 until the main thread has made its checks; without this the
            // guard could be gone before they run.
            while (!finish)
                std::this_thread::yield();
        });
    // However long the block takes, the reconfiguration does not start inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Cannot fail on a slow machine: the block still holds the word, so the flag stays false
    // however late the thread starts.
    EXPECT_FALSE(reconfiguring.load());
    EXPECT_EQ(lock.state(), ProcessingLock::kProcessing);

    block.reset();
    while (!reconfiguring)
        std::this_thread::yield();
    EXPECT_EQ(lock.state(), ProcessingLock::kReconfiguring);
    {
        // Returns at once although another thread holds the word: the process side gives up its
        // block instead of waiting.
        ProcessingLock::Process next(lock);
        EXPECT_FALSE(next.mayProcess()) << "a block during the change leaves the objects alone";
    }
    finish = true;
    shell.join();
    EXPECT_EQ(lock.state(), ProcessingLock::kFree);
}

// The objects a block renders through are replaced by another thread while blocks run: a block that may
// process always finds a complete set (and the race detector finds no unordered access).
TEST(ProcessingLockConcurrent, BlocksNeverSeeTheObjectsHalfReplaced)
{
    // Every value equals the generation in a complete set, so a single mismatch reveals a mixture
    // of two sets.
    struct Objects
    {
        int generation = 0;
        std::vector<int> values = std::vector<int>(64, 0);
    };
    ProcessingLock lock;
    auto objects = std::make_unique<Objects>();
    std::atomic<bool> stop{false};
    std::atomic<int> processed{0};
    std::atomic<int> torn{0};

    std::thread audio(
        [&]
        {
            while (!stop)
            {
                ProcessingLock::Process block(lock);
                // A skipped block does not touch the objects and is not counted as processed.
                if (!block.mayProcess())
                    continue;
                for (int v : objects->values)
                    if (v != objects->generation)
                        ++torn;
                ++processed;
            }
        });
    for (int generation = 1; generation <= 500; ++generation)
    {
        // At least one block between two changes.
        const int before = processed.load();
        // Without this wait all 500 changes could be over before the audio thread has run one
        // block, and the test would show nothing.
        while (processed.load() == before)
            std::this_thread::yield();
        // Built before the word is taken, so blocks are kept out only while the pointer is
        // exchanged and the old set freed. The pointer is a plain one: the lock word alone orders
        // the access of the two threads.
        auto replacement = std::make_unique<Objects>();
        replacement->generation = generation;
        replacement->values.assign(64, generation);
        {
            ProcessingLock::Reconfigure change(lock);
            ASSERT_TRUE(change.ownsLock());
            objects = std::move(replacement);
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    // Each of the 500 rounds waited for at least one more finished block, so the count cannot be
    // lower.
    EXPECT_GE(processed.load(), 500);
    EXPECT_EQ(lock.state(), ProcessingLock::kFree);
}

} // namespace
