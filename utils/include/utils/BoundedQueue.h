#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace QLN
{

/** A fixed-capacity queue for any number of producers and consumers that never locks and never
    allocates after construction. Position p uses cell p mod capacity in lap p / capacity; each cell
    counts the laps in which it was filled (enqueue turn) and emptied (dequeue turn), so a producer
    sees from its cell alone whether it is free in the producer's lap.

    A full queue refuses the newest value; nothing ever waits. */
template <typename T, std::size_t Capacity>
class BoundedQueue
{
    static_assert(Capacity > 0, "a queue needs at least one cell");

  public:
    BoundedQueue() = default;
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    /** Stores a copy of value; false (value dropped) when every cell is taken. */
    bool enqueue(const T& value) { return emplace([&](T& cell) { cell = value; }); }

    /** Moves value in; false (value left as it was) when every cell is taken. */
    bool enqueue(T&& value) { return emplace([&](T& cell) { cell = std::move(value); }); }

    /** Moves the oldest value into out; false when the queue is empty. */
    bool dequeue(T& out)
    {
        std::uint64_t p = dequeuePosition.load();
        for (;;)
        {
            Cell& cell = cells[p % Capacity];
            const std::uint64_t lap = p / Capacity;
            const std::uint64_t dequeueTurn = cell.dequeueTurn.load(std::memory_order_acquire);
            const std::uint64_t enqueueTurn = cell.enqueueTurn.load(std::memory_order_acquire);
            if (dequeueTurn > lap)
            {
                p = dequeuePosition.load();
                continue;
            }
            if (dequeueTurn >= enqueueTurn || dequeueTurn < lap)
                return false;
            if (dequeuePosition.compare_exchange_weak(p, p + 1))
            {
                out = std::move(cell.value);
                cell.dequeueTurn.store(dequeueTurn + 1, std::memory_order_release);
                dequeuedCount.fetch_add(1);
                return true;
            }
        }
    }

    /** Values that went in and came out since construction. */
    std::uint64_t getEnqueuedCount() const noexcept { return enqueuedCount.load(); }
    std::uint64_t getDequeuedCount() const noexcept { return dequeuedCount.load(); }
    bool isEmpty() const noexcept { return getDequeuedCount() == getEnqueuedCount(); }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

  private:
    struct Cell
    {
        std::atomic<std::uint64_t> enqueueTurn{0};
        std::atomic<std::uint64_t> dequeueTurn{0};
        T value{};
    };

    template <typename Store>
    bool emplace(Store&& store)
    {
        std::uint64_t p = enqueuePosition.load();
        for (;;)
        {
            Cell& cell = cells[p % Capacity];
            const std::uint64_t lap = p / Capacity;
            const std::uint64_t enqueueTurn = cell.enqueueTurn.load(std::memory_order_acquire);
            const std::uint64_t dequeueTurn = cell.dequeueTurn.load(std::memory_order_acquire);
            // A cell already filled in this lap means p is stale: another producer took it.
            if (enqueueTurn > lap)
            {
                p = enqueuePosition.load();
                continue;
            }
            if (enqueueTurn != dequeueTurn || enqueueTurn < lap)
                return false;
            if (enqueuePosition.compare_exchange_weak(p, p + 1))
            {
                store(cell.value);
                cell.enqueueTurn.store(enqueueTurn + 1, std::memory_order_release);
                enqueuedCount.fetch_add(1);
                return true;
            }
        }
    }

    std::array<Cell, Capacity> cells;
    std::atomic<std::uint64_t> enqueuePosition{0};
    std::atomic<std::uint64_t> dequeuePosition{0};
    std::atomic<std::uint64_t> enqueuedCount{0};
    std::atomic<std::uint64_t> dequeuedCount{0};
};

} // namespace QLN
