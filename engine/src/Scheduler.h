#pragma once

#include "engine/EngineClock.h"
#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace QLN
{

/** A source's timed events. Control threads queue events of Kinds kinds (0 to Kinds - 1) into a ring;
    at the start of each block the audio thread moves them to one pending slot per kind (a newer event
    of a kind replaces the older one still waiting) and fires those that are due in that block, oldest
    first. Producers take a small lock among themselves; the audio thread never takes it.

    An event is due when it was scheduled "now", when its time lies in the block, or when its time
    already lies before the block (it is late, not lost). */
template <typename Kind, int Kinds = 4, std::size_t Capacity = 1024> class Scheduler
{
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

  public:
    struct Event
    {
        Kind kind{};
        TimeStamp time{};
        std::function<void()> action;
        std::int64_t createdNs = 0;
    };

    Scheduler()
    {
        for (int k = 0; k < Kinds; ++k)
            pending[static_cast<std::size_t>(k)].kind = static_cast<Kind>(k);
    }
    virtual ~Scheduler() = default;

    /** start <= t < end, compared in microseconds. */
    virtual bool isInWindow(const TimeStamp& t, const TimeStamp& start, const TimeStamp& end) const
    {
        const double us = t.microseconds();
        return start.microseconds() <= us && us < end.microseconds();
    }

    /** Queues an event due at once; false when the ring is full. */
    bool scheduleNow(Kind kind, std::function<void()> action)
    {
        return push(kind, TimeStamp{TimeStamp::now, 1}, std::move(action));
    }

    /** Queues an event due at time; false when the ring is full. */
    bool scheduleAt(Kind kind, const TimeStamp& time, std::function<void()> action)
    {
        return push(kind, time, std::move(action));
    }

    /** Drops every event queued so far, waiting or pending; events queued later are kept. Takes
        effect at the next dispatch, on the audio thread. */
    void clear()
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        clearUpTo.store(writeCount.load(std::memory_order_relaxed), std::memory_order_release);
    }

    /** Fires the events due in [blockStart, blockEnd) and returns how many fired (audio thread). */
    int dispatch(const TimeStamp& blockStart, const TimeStamp& blockEnd) noexcept
    {
        std::int64_t r = readCount.load(std::memory_order_relaxed);
        const std::int64_t w = writeCount.load(std::memory_order_acquire);
        const std::int64_t dropTo = clearUpTo.exchange(-1, std::memory_order_acquire);
        if (dropTo >= 0)
        {
            for (auto& slot : pending)
                slot.time.value = TimeStamp::empty;
            if (dropTo > r)
                r = dropTo;
        }
        for (; r < w; ++r)
        {
            Event& queued = ring[static_cast<std::size_t>(r) & (Capacity - 1)];
            const int k = static_cast<int>(queued.kind);
            if (k >= 0 && k < Kinds)
            {
                Event& slot = pending[static_cast<std::size_t>(k)];
                slot.time = queued.time;
                slot.createdNs = queued.createdNs;
                std::swap(slot.action, queued.action);
                eventAccepted(slot);
            }
        }
        readCount.store(r, std::memory_order_release);

        // Oldest first; equal stamps keep the kind order.
        std::array<int, Kinds> order;
        for (int k = 0; k < Kinds; ++k)
            order[static_cast<std::size_t>(k)] = k;
        for (int i = 1; i < Kinds; ++i)
            for (int j = i;
                 j > 0 &&
                 pending[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])].createdNs <
                     pending[static_cast<std::size_t>(order[static_cast<std::size_t>(j - 1)])].createdNs;
                 --j)
                std::swap(order[static_cast<std::size_t>(j)], order[static_cast<std::size_t>(j - 1)]);

        int fired = 0;
        const double startUs = blockStart.microseconds();
        for (int k : order)
        {
            Event& slot = pending[static_cast<std::size_t>(k)];
            const std::int64_t v = slot.time.value;
            if (v == TimeStamp::empty)
                continue;
            const bool due = v == TimeStamp::now || isInWindow(slot.time, blockStart, blockEnd) ||
                             slot.time.microseconds() < startUs;
            if (!due)
                continue;
            slot.time.value = TimeStamp::empty;
            if (slot.action)
                slot.action();
            eventFired(slot);
            ++fired;
        }
        return fired;
    }

    /** Events queued and not yet moved to their slots. */
    std::int64_t queued() const noexcept { return writeCount.load() - readCount.load(); }

  protected:
    /** Called with each event moved from the ring to its pending slot. */
    virtual void eventAccepted(const Event&) {}
    /** Called with each event that fired. */
    virtual void eventFired(const Event&) {}

  private:
    bool push(Kind kind, const TimeStamp& time, std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        const std::int64_t w = writeCount.load(std::memory_order_relaxed);
        if (w - readCount.load(std::memory_order_acquire) >= static_cast<std::int64_t>(Capacity))
            return false;
        Event& e = ring[static_cast<std::size_t>(w) & (Capacity - 1)];
        e.kind = kind;
        e.time = time;
        e.action = action ? std::move(action) : std::function<void()>([] {});
        e.createdNs = Platform::monotonicNanoseconds();
        writeCount.store(w + 1, std::memory_order_release);
        return true;
    }

    std::array<Event, Capacity> ring;
    std::array<Event, Kinds> pending;
    std::atomic<std::int64_t> writeCount{0};
    std::atomic<std::int64_t> readCount{0};
    std::atomic<std::int64_t> clearUpTo{-1};
    std::mutex producerMutex;
};

} // namespace QLN
