/*
 * Checks the task loop from outside: a task is posted with a pointer argument, and post returns 0
 * when it takes the task or -1 when it refuses it. Three tests build a loop of their own, while
 * the last goes through the shared loop that get() hands out. Tests and tasks run on different
 * threads and meet through atomics, so a test waits on one of these before it reads what a task
 * has written.
 */
#include "ClientLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace QLN::UI
{
namespace
{

TEST(ClientLoop, APostWhile128TasksWaitIsDroppedAndNeverRuns)
{
    ClientLoop loop;
    std::atomic<bool> release{false};
    std::atomic<bool> blocking{false};
    ASSERT_EQ(loop.post(nullptr,
                        [&](void*)
                        {
                            blocking = true;
                            while (!release)
                                std::this_thread::yield();
                        }),
              0);
    // The blocker must have left the queue first: while it still waited it would hold one of the
    // 128 places, and the post with i = 127 would be refused.
    while (!blocking)
        std::this_thread::yield();

    std::atomic<int> ran{0};
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(loop.post(nullptr, [&](void*) { ++ran; }), 0) << i;
    std::atomic<bool> dropped{false};
    EXPECT_EQ(loop.post(nullptr, [&](void*) { dropped = true; }), -1);

    release = true;
    for (int i = 0; i < 5000 && ran.load() < 128; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 128);
    EXPECT_FALSE(dropped.load());
}

TEST(ClientLoop, TasksRunOnTheLoopThreadWithTheirArgument)
{
    ClientLoop loop;
    int value = 0;
    std::atomic<bool> onLoop{false};
    std::atomic<bool> done{false};
    ASSERT_EQ(loop.post(&value,
                        [&](void* arg)
                        {
                            *static_cast<int*>(arg) = 7;
                            onLoop = loop.isLoopThread();
                            done = true;
                        }),
              0);
    // value is a plain int; the task writes it before the atomic done, so seeing done makes the
    // read below free of a data race.
    while (!done)
        std::this_thread::yield();
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(onLoop.load());
    EXPECT_FALSE(loop.isLoopThread());
}

TEST(ClientLoop, AStoppedLoopRefusesPosts)
{
    ClientLoop loop;
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.post(nullptr, [](void*) {}), -1);
}

TEST(ClientLoopConcurrent, ThreadsGettingTheLoopAtOnceShareOneLoopAndOneThread)
{
    std::atomic<bool> go{false};
    std::vector<ClientLoop*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(
            [&, i]
            {
                while (!go)
                    std::this_thread::yield();
                seen[i] = ClientLoop::get();
            });
    go = true;
    for (auto& t : threads)
        t.join();
    const std::set<ClientLoop*> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u);
    // Eight null pointers would also make a set of one, so the pointer itself is checked too.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_TRUE(seen[0]->isRunning());
}

} // namespace
} // namespace QLN::UI
