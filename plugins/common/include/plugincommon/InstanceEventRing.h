#pragma once

// The spatialiser instances of a process announce themselves to the breakout player: {0, index} once the UI
// server has given an instance its index, {1, index} when it goes. The player keeps the announcements in a
// fixed ring that any number of threads push into without allocating or locking, and that one consumer
// (the message thread) drains.

#include <array>
#include <atomic>
#include <cstdint>

namespace QLN
{
struct SpatialiserState
{
    static constexpr std::int32_t added = 0;
    static constexpr std::int32_t removed = 1;
    static constexpr std::int32_t unwritten = 2;

    std::int32_t kind = unwritten;
    std::uint16_t index = 0xFFFF;
};

class InstanceEventRing
{
  public:
    static constexpr std::uint64_t capacity = 500;

    // Any thread: false when the ring is full (the event is lost).
    bool push(SpatialiserState state)
    {
        std::uint64_t w = writePosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = slots[w % capacity];
            const std::uint64_t lap = w / capacity;
            const std::uint64_t written = slot.written.load(std::memory_order_acquire);
            const std::uint64_t read = slot.read.load(std::memory_order_acquire);
            if (written != read || written < lap)
                return false;
            if (written > lap)
            {
                // Another producer filled this slot in this lap: the position has moved on.
                w = writePosition.load(std::memory_order_relaxed);
                continue;
            }
            if (writePosition.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                                    std::memory_order_relaxed))
            {
                slot.state = state;
                slot.written.store(written + 1, std::memory_order_release);
                pushed.fetch_add(1, std::memory_order_release);
                return true;
            }
        }
    }

    // The one consumer: the oldest event, false when there is none.
    bool pop(SpatialiserState& state)
    {
        std::uint64_t r = readPosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = slots[r % capacity];
            const std::uint64_t lap = r / capacity;
            const std::uint64_t read = slot.read.load(std::memory_order_acquire);
            const std::uint64_t written = slot.written.load(std::memory_order_acquire);
            if (read != lap || written <= lap)
            {
                if (read > lap)
                {
                    r = readPosition.load(std::memory_order_relaxed);
                    continue;
                }
                return false;
            }
            if (readPosition.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed))
            {
                state = slot.state;
                slot.read.store(read + 1, std::memory_order_release);
                popped.fetch_add(1, std::memory_order_release);
                return true;
            }
        }
    }

    // Events pushed and not yet popped (a producer between its claim and its write counts once written).
    bool hasEvents() const
    {
        return pushed.load(std::memory_order_acquire) != popped.load(std::memory_order_acquire);
    }
    std::uint64_t pushedCount() const { return pushed.load(std::memory_order_acquire); }
    std::uint64_t poppedCount() const { return popped.load(std::memory_order_acquire); }

  private:
    struct Slot
    {
        std::atomic<std::uint64_t> written{0};
        std::atomic<std::uint64_t> read{0};
        SpatialiserState state;
    };

    std::array<Slot, capacity> slots{};
    std::atomic<std::uint64_t> writePosition{0};
    std::atomic<std::uint64_t> readPosition{0};
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> popped{0};
};
} // namespace QLN
