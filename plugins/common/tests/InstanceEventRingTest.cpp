// The ring of instance announcements and the process's announcement registry: order, fullness and
// wrap-around, and many producers at once.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugincommon/InstanceAnnouncements.h"
#include "plugincommon/InstanceEventRing.h"

namespace
{
using QLN::InstanceEventRing;
using QLN::SpatialiserState;

TEST(InstanceEventRing, KeepsOrderRefusesWhenFullAndWrapsAround)
{
    auto ring = std::make_unique<InstanceEventRing>();
    SpatialiserState s;
    EXPECT_FALSE(ring->pop(s));
    EXPECT_FALSE(ring->hasEvents());
    for (std::uint16_t i = 0; i < InstanceEventRing::capacity; ++i)
        ASSERT_TRUE(ring->push({i % 2, i})) << i;
    EXPECT_FALSE(ring->push({0, 999}));
    ASSERT_TRUE(ring->pop(s));
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.index, 0);
    // Position 500 uses slot 0 again once it has been read.
    ASSERT_TRUE(ring->push({1, 500}));
    // The one pop freed one place and {1, 500} took it, so the ring is full again.
    EXPECT_FALSE(ring->push({1, 501}));
    // Index 0 has been read, so 1 to 500 remain. The last is the record that reused slot 0; it was
    // pushed with kind 1, where the filling pattern would give 500 % 2 = 0.
    for (std::uint16_t i = 1; i <= InstanceEventRing::capacity; ++i)
    {
        ASSERT_TRUE(ring->pop(s)) << i;
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.kind, i == 500 ? 1 : i % 2);
    }
    EXPECT_FALSE(ring->pop(s));
    EXPECT_FALSE(ring->hasEvents());
    // The counts run on past the capacity and leave out refused pushes and empty pops: 500 pushes
    // to fill the ring and one after the wrap make 501.
    EXPECT_EQ(ring->pushedCount(), 501u);
    EXPECT_EQ(ring->poppedCount(), 501u);
}

// Each record carries its producer as kind and a running number as index, so the single reader can
// check every producer's order on its own, however the producers interleave.
TEST(InstanceEventRing, ConcurrentProducersLoseNothingAndKeepTheirOwnOrder)
{
    auto ring = std::make_unique<InstanceEventRing>();
    constexpr int producers = 4, perProducer = 5000;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (int i = 0; i < perProducer; ++i)
                    while (!ring->push({p, (std::uint16_t)i}))
                    {
                        refused.fetch_add(1, std::memory_order_relaxed);
                        std::this_thread::yield();
                    }
            });
    std::vector<int> next(producers, 0);
    int received = 0;
    SpatialiserState s;
    while (received < producers * perProducer)
    {
        if (!ring->pop(s))
        {
            std::this_thread::yield();
            continue;
        }
        // kind is used as a subscript below, so its range is checked first.
        ASSERT_GE(s.kind, 0);
        ASSERT_LT(s.kind, producers);
        // A lost, repeated or overtaken record shows here at once: if producer 2 has delivered 0
        // to 6, its next index must be 7.
        ASSERT_EQ(s.index, next[(size_t)s.kind]) << "producer " << s.kind;
        ++next[(size_t)s.kind];
        ++received;
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(ring->pop(s));
    // Only accepted pushes count, so the retries on a full ring leave the total at 4 * 5000 =
    // 20000.
    EXPECT_EQ(ring->pushedCount(), (std::uint64_t)producers * perProducer);
}

// A new sink is first told of the instances already live, 40 and 41, each once despite the
// repeated post, and then of changes as they are posted. Kind 0 is added and 1 is removed.
TEST(InstanceAnnouncements, SinksHearTheInstancesThereAndEveryLaterChange)
{
    namespace A = QLN::InstanceAnnouncements;
    A::post({SpatialiserState::added, 40});
    A::post({SpatialiserState::added, 41});
    A::post({SpatialiserState::added, 40}); // already there
    std::vector<std::pair<int, int>> heard;
    const int id = A::addSink(
        [&](SpatialiserState s)
        {
            heard.emplace_back(s.kind, s.index);
            return true;
        });
    A::post({SpatialiserState::removed, 40});
    A::post({SpatialiserState::removed, 77}); // never there: still told
    A::removeSink(id);
    // Posted after removeSink, so it must not appear in heard; it also empties the registry, which
    // the whole process shares and the next test expects to end empty.
    A::post({SpatialiserState::removed, 41});
    const std::vector<std::pair<int, int>> expected{{0, 40}, {0, 41}, {1, 40}, {1, 77}};
    EXPECT_EQ(heard, expected);
    EXPECT_TRUE(A::liveInstances().empty());
}

TEST(InstanceAnnouncements, ConcurrentInstancesAndSinksComeAndGo)
{
    namespace A = QLN::InstanceAnnouncements;
    std::atomic<bool> stop{false};
    std::vector<std::thread> instances;
    for (int t = 0; t < 3; ++t)
        instances.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    // Each thread owns one index, 100 to 102, so the posts for an index strictly
                    // alternate between added and removed.
                    const auto index = (std::uint16_t)(100 + t);
                    A::post({SpatialiserState::added, index});
                    A::post({SpatialiserState::removed, index});
                }
            });
    std::thread sinks(
        [&]
        {
            while (!stop.load())
            {
                // Each sink sees, per instance, added and removed alternating from what it was handed.
                std::map<int, int> last;
                bool consistent = true;
                const int id = A::addSink(
                    [&](SpatialiserState s)
                    {
                        auto found = last.find(s.index);
                        // The first event for an index may be of either kind; after that, the same
                        // kind twice running means a change was lost or told twice, such as added
                        // 100 followed by added 100.
                        if (found != last.end() && found->second == s.kind)
                            consistent = false;
                        last[s.index] = s.kind;
                        return true;
                    });
                std::this_thread::yield();
                // The sink holds references to last and consistent, which end with this pass of
                // the loop, so it must be removed before they go and before consistent is read.
                A::removeSink(id);
                EXPECT_TRUE(consistent);
            }
        });
    for (auto& t : instances)
        t.join();
    // Set only after the posting threads have ended, so sinks keep coming and going for as long as
    // instances change.
    stop = true;
    sinks.join();
    EXPECT_TRUE(A::liveInstances().empty());
}
} // namespace
