/*
 * Checks the bounded queue alone, then the event handler with its real worker thread. Tests post
 * messages whose user pointer leads to a local recorder, gate, tally or counter; the worker's
 * callbacks fill it, and drain() or a polled flag brings the test thread back in step before the
 * results are read. The handler is declared before these objects and so outlives them, which means
 * that a test must have its deliveries finished before it returns.
 */
#include "utils/AsyncEventHandler.h"
#include "utils/BoundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using QLN::AsyncEventHandler;
using QLN::BoundedQueue;
using QLN::EventMessage;

namespace
{

// The condition is tried before the clock, so one that already holds succeeds whatever the limit.
// The result is false once the limit has passed.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/** Records what the callbacks saw. */
struct Recorder
{
    // Guards the two lists while callbacks write them. The tests read them without the lock, after
    // drain(): the delivered count it waits for is raised only when the callback has returned.
    std::mutex mutex;
    std::vector<int> events;
    std::vector<std::string> threadNames;
    std::atomic<int> calls{0};

    static void callback(int event, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        // Room for the 15 bytes the system keeps and the terminating zero; pthread_getname_np
        // refuses a smaller buffer.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(event);
        self->threadNames.emplace_back(name);
        ++self->calls;
    }
};

/** Holds the worker inside a callback until released. */
struct Gate
{
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

    static void callback(int, void* user)
    {
        auto* self = static_cast<Gate*>(user);
        // Set before the wait begins, so a test that sees it knows the worker has taken this
        // message and can deliver nothing else until the gate opens.
        self->entered = true;
        while (!self->open.load())
            std::this_thread::sleep_for(1ms);
    }
};

} // namespace

TEST(BoundedQueue, KeepsOrderAcrossLapsAndRefusesWhenFull)
{
    BoundedQueue<int, 4> queue;
    int next = 0, expected = 0, out = -1;
    // Fill and empty in uneven steps so that positions wrap several laps.
    for (int round = 0; round < 10; ++round)
    {
        // Fills of 1, 2, 3, 4, 1, 2, 3, 4, 1, 2 pass 23 values through 4 places, so the positions
        // wrap at different points of a round.
        const int fill = 1 + round % 4;
        for (int i = 0; i < fill; ++i)
            ASSERT_TRUE(queue.enqueue(next++));
        for (int i = 0; i < fill; ++i)
        {
            ASSERT_TRUE(queue.dequeue(out));
            EXPECT_EQ(out, expected++);
        }
        EXPECT_FALSE(queue.dequeue(out));
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.enqueue(i));
    // A refused value must leave no trace: the next one out is still 0, and 4 then takes the place
    // that 0 left.
    EXPECT_FALSE(queue.enqueue(99));
    ASSERT_TRUE(queue.dequeue(out));
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(queue.enqueue(4));
    // Since the queue was made, 23 + 4 + 1 = 28 values went in and 23 + 1 = 24 came out. The
    // refused 99 must not count, because drain() takes the enqueued count as its target.
    EXPECT_EQ(queue.getEnqueuedCount() - queue.getDequeuedCount(), 4u);
}

TEST(AsyncEventHandler, DeliversInOrderOnTheNamedWorkerThread)
{
    AsyncEventHandler handler;
    AsyncEventHandler::Client* client = nullptr;
    handler.registerClient(&client);
    ASSERT_NE(client, nullptr);

    Recorder recorder;
    for (int e = 0; e < 6; ++e)
        ASSERT_TRUE(handler.post({e, &Recorder::callback, &recorder}, client));
    handler.drain(client);
    ASSERT_EQ(recorder.calls.load(), 6);
    EXPECT_EQ(recorder.events, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The system keeps 15 bytes of "QLN: EventHandler".
    for (const auto& name : recorder.threadNames)
        EXPECT_EQ(name, "QLN: EventHandl");
}

TEST(AsyncEventHandler, The129thPostBeforeTheWorkerRunsIsRefusedAndNeverDelivered)
{
    AsyncEventHandler handler;
    AsyncEventHandler::Client* blocker = nullptr;
    AsyncEventHandler::Client* client = nullptr;
    handler.registerClient(&blocker);
    handler.registerClient(&client);

    // A second client holds the worker, so that the tested client's queue stays untouched while it
    // is filled.
    Gate gate;
    ASSERT_TRUE(handler.post({0, &Gate::callback, &gate}, blocker));
    // Without this wait the worker could still be taking messages from the other client, and the
    // 129th post might find a free place.
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));

    Recorder recorder;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(handler.post({i, &Recorder::callback, &recorder}, client)) << i;
    EXPECT_FALSE(handler.post({128, &Recorder::callback, &recorder}, client));

    // The gate has to open before drain(), which would otherwise wait forever for the held worker.
    gate.open = true;
    handler.drain(client);
    EXPECT_EQ(recorder.calls.load(), 128);
    EXPECT_EQ(recorder.events.back(), 127);
}

TEST(AsyncEventHandler, AMessageWithoutAFunctionIsConsumedWithoutACall)
{
    AsyncEventHandler handler;
    AsyncEventHandler::Client* client = nullptr;
    handler.registerClient(&client);
    Recorder recorder;
    ASSERT_TRUE(handler.post(EventMessage{}, client));
    // A user pointer alone causes no call either. Both messages without a function still raise the
    // delivered count, so drain() reaches its target of 3 although only event 4 is recorded.
    ASSERT_TRUE(handler.post({3, nullptr, &recorder}, client));
    ASSERT_TRUE(handler.post({4, &Recorder::callback, &recorder}, client));
    handler.drain(client);
    EXPECT_EQ(recorder.events, std::vector<int>{4});
}

TEST(AsyncEventHandler, DrainWaitsForSlowCallbacks)
{
    AsyncEventHandler handler;
    AsyncEventHandler::Client* client = nullptr;
    handler.registerClient(&client);
    std::atomic<int> done{0};
    // A lambda without captures converts to the plain function pointer of the message, so the
    // counter has to travel through the user pointer.
    auto slow = [](int, void* user)
    {
        // The sleep comes before the count: the queue is already empty while the third callback
        // still runs, and a drain() that looked only at the queue could return with 2.
        std::this_thread::sleep_for(20ms);
        ++*static_cast<std::atomic<int>*>(user);
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(handler.post({1, slow, &done}, client));
    handler.drain(client);
    EXPECT_EQ(done.load(), 3);
}

namespace
{
struct Reentrant
{
    AsyncEventHandler* handler = nullptr;
    AsyncEventHandler::Client* self = nullptr;
    AsyncEventHandler::Client* added = nullptr;
    std::atomic<bool> done{false};

    static void callback(int, void* user)
    {
        auto* r = static_cast<Reentrant*>(user);
        // Called on the worker: each of these would wait for itself if it went through the queue.
        r->handler->registerClient(&r->added);
        // On the worker drain() delivers the client's queue directly; it is empty here, so the
        // call returns at once.
        r->handler->drain(r->added);
        r->handler->unregisterClient(&r->added);
        // This destroys the client whose message is being delivered. deliver() notices the changed
        // list version and looks the client up before it touches it again.
        r->handler->unregisterClient(&r->self);
        // Set last, so that a test that sees it may read both client pointers.
        r->done = true;
    }
};
} // namespace

TEST(AsyncEventHandler, ClientChangesFromInsideACallbackActAtOnce)
{
    AsyncEventHandler handler;
    Reentrant r;
    r.handler = &handler;
    handler.registerClient(&r.self);
    AsyncEventHandler::Client* other = nullptr;
    handler.registerClient(&other);
    Recorder recorder;

    ASSERT_TRUE(handler.post({0, &Reentrant::callback, &r}, r.self));
    // The first callback changes the list, which breaks off the delivery pass; the worker goes
    // round again, so event 7 arrives even if it was posted before that.
    ASSERT_TRUE(handler.post({7, &Recorder::callback, &recorder}, other));
    ASSERT_TRUE(waitUntil([&] { return r.done.load(); }));
    handler.drain(other);
    EXPECT_EQ(r.added, nullptr);
    EXPECT_EQ(r.self, nullptr);
    EXPECT_EQ(recorder.events, std::vector<int>{7});
}

TEST(AsyncEventHandlerConcurrent, ManyProducersLoseNothingBelowCapacity)
{
    AsyncEventHandler handler;
    AsyncEventHandler::Client* client = nullptr;
    handler.registerClient(&client);

    constexpr int producers = 8, perProducer = 16; // 128 in flight at most: the client's capacity
    struct Tally
    {
        std::atomic<int> total{0};
        std::atomic<int> last[producers];
        std::atomic<int> outOfOrder{0};
    } tally;
    auto callback = [](int event, void* user)
    {
        auto* t = static_cast<Tally*>(user);
        // The event carries both numbers: 3005 is message 5 of producer 3.
        const int producer = event / 1000, seq = event % 1000;
        // The exchange returns the producer's previous number, which must be lower: 5 after 4
        // passes, while 4 after 5 or a repeated 5 is counted.
        if (t->last[producer].exchange(seq) >= seq)
            ++t->outOfOrder;
        ++t->total;
    };

    for (int round = 0; round < 20; ++round)
    {
        // The previous round was drained, so no callback is using the tally now. Starting at -1
        // lets message 0 pass as the first.
        for (auto& l : tally.last)
            l = -1;
        tally.total = 0;
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back(
                [&, p]
                {
                    for (int i = 0; i < perProducer; ++i)
                        if (!handler.post({p * 1000 + i, callback, &tally}, client))
                            ++refused;
                });
        // All posts must be made before drain(), whose target is the enqueued count at the moment
        // of the call.
        for (auto& t : threads)
            t.join();
        handler.drain(client);
        ASSERT_EQ(refused.load(), 0);
        ASSERT_EQ(tally.total.load(), producers * perProducer);
    }
    EXPECT_EQ(tally.outOfOrder.load(), 0);
}

TEST(AsyncEventHandlerConcurrent, ClientsRegisteredFromManyThreadsAreAllListed)
{
    AsyncEventHandler handler;
    constexpr int threads = 8;
    AsyncEventHandler::Client* clients[threads] = {};
    Recorder recorder;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                // Each thread writes its own element, and the call returns only when the worker
                // has made the client, so the post below has a valid one.
                handler.registerClient(&clients[t]);
                handler.post({t, &Recorder::callback, &recorder}, clients[t]);
                handler.drain(clients[t]);
            });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(recorder.calls.load(), threads);
    for (auto*& c : clients)
    {
        ASSERT_NE(c, nullptr);
        handler.unregisterClient(&c);
        EXPECT_EQ(c, nullptr);
    }
}
