#pragma once

#include <uv.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QLN::UI
{

/** One slot of a send queue: a write request, the byte count, an inline buffer, and an outside buffer that
    is sent instead when set (owned by the slot until its reset). */
struct SendSlot
{
    static constexpr std::size_t kInlineBytes = 1024;

    uv_write_t request{};
    std::size_t count = kInlineBytes;
    char buffer[kInlineBytes]{};
    char* outside = nullptr;

    const char* data() const { return outside != nullptr ? outside : buffer; }

    /** After the slot's write: an empty request, count 1024, the outside buffer freed. */
    void reset()
    {
        request = uv_write_t{};
        count = kInlineBytes;
        delete[] outside;
        outside = nullptr;
    }
};

/**
 * A bounded queue of 128 message slots: any number of producer threads fill slots without allocating or
 * locking, one consumer (the loop thread) takes them in order. Slot i serves the positions i, i + 128,
 * i + 256 ...; for position p the lap is p / 128. A slot is free for lap L when its written and read
 * counters are both L, holds the message of lap L when written is L + 1, and is free again for lap L + 1
 * once read reaches L + 1: the consumer marks it taken only after the slot's bytes have been written, so a
 * producer never refills a slot whose write is still in flight.
 */
class SendQueue
{
  public:
    static constexpr std::uint64_t kCapacity = 128;

    /** Claims the next position and lets fill(SendSlot&) write the message into its slot. False when the
        queue is full; fill then does not run. */
    template <class Fill> bool push(Fill&& fill)
    {
        std::uint64_t head = headCount.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[head % kCapacity];
            const std::uint64_t lap = head / kCapacity;
            const std::uint64_t written = cell.written.load(std::memory_order_acquire);
            const std::uint64_t read = cell.read.load(std::memory_order_acquire);
            if (written != read || lap > written)
                return false;
            if (written > lap)
            {
                // Another producer filled this slot in this lap: the head has moved on.
                head = headCount.load(std::memory_order_relaxed);
                continue;
            }
            if (headCount.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            {
                fill(cell.slot);
                cell.written.store(lap + 1, std::memory_order_release);
                pushedCount.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
        }
    }

    /** The slot of the next message, or null when there is none; loop thread only. The slot is the
        caller's until markTaken. */
    SendSlot* takeNext()
    {
        std::uint64_t tail = tailCount.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[tail % kCapacity];
            const std::uint64_t lap = tail / kCapacity;
            const std::uint64_t written = cell.written.load(std::memory_order_acquire);
            const std::uint64_t read = cell.read.load(std::memory_order_acquire);
            if (read >= written || lap > read)
                return nullptr;
            if (read > lap)
            {
                tail = tailCount.load(std::memory_order_relaxed);
                continue;
            }
            if (tailCount.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
                return &cell.slot;
        }
    }

    /** Resets a taken slot and frees it for its next lap. */
    void markTaken(SendSlot* slot)
    {
        Cell& cell = cellOf(slot);
        slot->reset();
        cell.read.fetch_add(1, std::memory_order_release);
        poppedCount.fetch_add(1, std::memory_order_relaxed);
    }

    std::uint64_t pushed() const { return pushedCount.load(std::memory_order_relaxed); }
    std::uint64_t popped() const { return poppedCount.load(std::memory_order_relaxed); }

    /** Which slot (0 to 127) a taken slot is; for tests. */
    std::size_t slotIndex(const SendSlot* slot) const
    {
        return static_cast<std::size_t>(&cellOf(const_cast<SendSlot*>(slot)) - cells.data());
    }

  private:
    struct Cell
    {
        SendSlot slot;
        std::atomic<std::uint64_t> written{0};
        std::atomic<std::uint64_t> read{0};
    };

    // The slot is a cell's first member, so a slot's address is its cell's.
    static Cell& cellOf(SendSlot* slot) { return *reinterpret_cast<Cell*>(slot); }

    std::array<Cell, kCapacity> cells{};
    std::atomic<std::uint64_t> headCount{0};
    std::atomic<std::uint64_t> tailCount{0};
    std::atomic<std::uint64_t> pushedCount{0};
    std::atomic<std::uint64_t> poppedCount{0};
};

} // namespace QLN::UI
