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
template <typename T, std::size_t Capacity> class BoundedQueue
{
    static_assert(Capacity > 0, "a queue needs at least one cell");

  public:
    BoundedQueue() = default;
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    /** Stores a copy of value; false (value dropped) when every cell is taken. */
    bool enqueue(const T& value)
    {
        return emplace([&](T& cell) { cell = value; });
    }

    /** Moves value in; false (value left as it was) when every cell is taken. */
    bool enqueue(T&& value)
    {
        return emplace([&](T& cell) { cell = std::move(value); });
    }

    /** Moves the oldest value into out; false when the queue is empty. */
    bool dequeue(T& out)
    {
        const auto turnOf = [](const Cell& c) { return c.dequeueTurn.load(std::memory_order_acquire); };
        // Empty when the cell has not been filled in this lap.
        const auto check = [](const Cell& c, std::uint64_t turn)
        { return turn >= c.enqueueTurn.load(std::memory_order_acquire) ? Refuse : Take; };
        Cell* cell = claim(dequeuePosition, turnOf, check);
        if (cell == nullptr)
            return false;
        out = std::move(cell->value);
        cell->dequeueTurn.store(turnOf(*cell) + 1, std::memory_order_release);
        dequeuedCount.fetch_add(1);
        return true;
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

    enum Readiness
    {
        Take,
        Refuse,
        Retry
    };

    /** Takes the next position of `position` for one operation: the cell's own turn counter
        (turnOf) must equal the position's lap and check must find the cell ready for that turn.
        Returns the cell now owned by the caller, or null when the queue is full (for producers) or
        empty (for consumers). */
    template <typename TurnOf, typename Check>
    Cell* claim(std::atomic<std::uint64_t>& position, TurnOf turnOf, Check check)
    {
        std::uint64_t p = position.load();
        for (;;)
        {
            Cell& cell = cells[p % Capacity];
            const std::uint64_t lap = p / Capacity;
            const std::uint64_t turn = turnOf(cell);
            // A cell already past this lap means p is stale: another thread took it.
            if (turn > lap)
            {
                p = position.load();
                continue;
            }
            const Readiness readiness = turn < lap ? Refuse : check(cell, turn);
            if (readiness == Refuse)
                return nullptr;
            if (readiness == Retry)
            {
                p = position.load();
                continue;
            }
            if (position.compare_exchange_weak(p, p + 1))
                return &cell;
        }
    }

    template <typename Store> bool emplace(Store&& store)
    {
        const auto turnOf = [](const Cell& c) { return c.enqueueTurn.load(std::memory_order_acquire); };
        // Full when the cell's value of the previous lap has not been taken yet. A dequeue turn
        // beyond the enqueue turn read a moment ago means that the cell has been filled and emptied
        // in this lap meanwhile: the position is stale.
        const auto check = [](const Cell& c, std::uint64_t turn)
        {
            const std::uint64_t dequeueTurn = c.dequeueTurn.load(std::memory_order_acquire);
            return dequeueTurn == turn ? Take : dequeueTurn < turn ? Refuse : Retry;
        };
        Cell* cell = claim(enqueuePosition, turnOf, check);
        if (cell == nullptr)
            return false;
        store(cell->value);
        cell->enqueueTurn.store(turnOf(*cell) + 1, std::memory_order_release);
        enqueuedCount.fetch_add(1);
        return true;
    }

    std::array<Cell, Capacity> cells;
    std::atomic<std::uint64_t> enqueuePosition{0};
    std::atomic<std::uint64_t> dequeuePosition{0};
    std::atomic<std::uint64_t> enqueuedCount{0};
    std::atomic<std::uint64_t> dequeuedCount{0};
};

} // namespace QLN
