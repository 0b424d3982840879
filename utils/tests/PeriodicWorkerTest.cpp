/*
 * Runs real workers and counts their ticks through atomics captured by reference. These are
 * declared before the worker, so its destructor joins the thread before they go. A period of an
 * hour leaves wake() as the only cause of a tick within a test; short periods show the timed ticks
 * and how the loop ends.
 */
#include "utils/PeriodicWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 2000ms)
{
    const auto end = Clock::now() + limit;
    while (!pred())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(PeriodicWorkerConcurrent, TicksOncePerPeriodWithoutWakes)
{
    std::atomic<int> ticks{0};
    {
        PeriodicWorker worker(
            "", [&] { ++ticks; }, 100, false);
        // Holds at once, since the constructor returns only after the loop has marked itself as
        // running.
        EXPECT_TRUE(worker.isRunning());
        std::this_thread::sleep_for(1000ms);
    }
    // The period restarts after each tick, so a loaded machine gives a little fewer than ten.
    EXPECT_GE(ticks.load(), 7);
    // Ten periods fit into the second; one more is allowed for a sleep that lasts longer. The
    // worker is joined by now, so the count is final.
    EXPECT_LE(ticks.load(), 11);
}

TEST(PeriodicWorkerConcurrent, EachWakeDuringATickGivesOneMoreTick)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> holdFirst{true};
    std::atomic<bool> inFirst{false};
    PeriodicWorker worker(
        "",
        [&]
        {
            if (ticks.fetch_add(1) == 0)
            {
                inFirst = true;
                while (holdFirst.load())
                    std::this_thread::sleep_for(1ms);
            }
        },
        3600 * 1000, false);
    worker.wake();
    // The first tick must be under way before the next wakes, as these are meant to pile up behind
    // it: 1 + 3 gives 4 ticks.
    ASSERT_TRUE(waitUntil([&] { return inFirst.load(); }));
    worker.wake();
    worker.wake();
    worker.wake();
    holdFirst = false;
    ASSERT_TRUE(waitUntil([&] { return ticks.load() == 4; }));
    // Leaves time for a surplus fifth tick to show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks.load(), 4);
}

TEST(PeriodicWorkerConcurrent, DestroyingAnHourLongWorkerReturnsAtOnceWithoutTicking)
{
    std::atomic<int> ticks{0};
    auto worker = std::make_unique<PeriodicWorker>(
        "hour", [&] { ++ticks; }, 3600 * 1000, true);
    EXPECT_EQ(worker->getName(), "hour");
    const auto begin = Clock::now();
    worker.reset();
    // stop() sets its flag before it releases the wait, and the loop looks at the flag before
    // ticking, so the hour is cut short without a tick.
    EXPECT_LT(Clock::now() - begin, 500ms);
    EXPECT_EQ(ticks.load(), 0);
}

TEST(PeriodicWorkerConcurrent, ThrowingTickEndsTheLoopAndDestructionCompletes)
{
    std::atomic<int> ticks{0};
    PeriodicWorker worker(
        "",
        [&]
        {
            ++ticks;
            throw std::runtime_error("tick failed");
        },
        1, false);
    ASSERT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), 1);
    // The loop has ended, so this only raises the semaphore's count.
    worker.wake();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), 1);
}

TEST(PeriodicWorkerConcurrent, EmptyTickEndsTheLoop)
{
    // Calling an empty std::function throws std::bad_function_call, which ends the loop like any
    // other exception from a tick.
    PeriodicWorker worker("", std::function<void()>(), 1, false);
    EXPECT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
}

TEST(PeriodicWorkerConcurrent, StoppingFromItsOwnTickIsRefused)
{
    std::atomic<bool> refused{false};
    std::atomic<bool> done{false};
    PeriodicWorker* self = nullptr;
    std::atomic<bool> ready{false};
    PeriodicWorker worker(
        "",
        [&]
        {
            // The tick may use the pointer only once ready is set, which happens after the pointer
            // is stored.
            if (!ready.load() || done.load())
                return;
            try
            {
                self->stop();
            }
            catch (const std::system_error& e)
            {
                refused = e.code() == std::errc::resource_deadlock_would_occur;
            }
            done = true;
        },
        3600 * 1000, false);
    self = &worker;
    ready = true;
    worker.wake();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(refused.load());
    // stop() throws before it sets the stop flag, so the refused call leaves the loop running.
    EXPECT_TRUE(worker.isRunning());
}
