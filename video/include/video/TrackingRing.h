#pragma once

#include "geometry/QLQuat.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace QLN
{

/** A puck to start tracking: its bounds in its parent (pixels) and the parent's size, taken on the message
    thread; the puck's address only tells requests apart and is never followed off that thread. */
struct TrackingRequest
{
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t parentWidth = 0, parentHeight = 0;
    const void* puck = nullptr;
};

/** A tracked frame: status 1 nothing new, 2 tracked, 3 failed; corner 0 is the box's top-left corner on the
    sphere and corner 3 its bottom-right (azimuth and elevation in degrees, distance in sphere units); the
    other corners stay zero. */
struct TrackingResult
{
    static constexpr std::int32_t kNothingNew = 1;
    static constexpr std::int32_t kTracked = 2;
    static constexpr std::int32_t kFailed = 3;

    std::int32_t status = kNothingNew;
    std::array<Aed, 5> corners{};
};

/** A single-producer, single-consumer ring of five items with 64-bit write and read counts; a full ring
    refuses the new item. */
template <typename T> class TrackingRing
{
  public:
    static constexpr std::uint64_t kSlots = 5;

    /** Producer: false when five items are unread. */
    bool push(const T& item)
    {
        const std::uint64_t w = writeCount.load(std::memory_order_relaxed);
        if (w - readCount.load(std::memory_order_acquire) >= kSlots)
            return false;
        slots[w % kSlots] = item;
        writeCount.store(w + 1, std::memory_order_release);
        return true;
    }

    /** Consumer: the oldest unread item, false when none. */
    bool pop(T& item)
    {
        std::uint64_t r = readCount.load(std::memory_order_acquire);
        for (;;)
        {
            if (r == writeCount.load(std::memory_order_acquire))
                return false;
            item = slots[r % kSlots];
            // The producer may have discarded the unread items meanwhile: then the copy is stale.
            if (readCount.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel))
                return true;
        }
    }

    /** Either side: marks every unread item read. The read count only moves forward, so a discard by the
        producer never races the consumer into reading a slot twice or one being written. */
    void discard()
    {
        std::uint64_t r = readCount.load(std::memory_order_acquire);
        const std::uint64_t w = writeCount.load(std::memory_order_acquire);
        while (r < w && !readCount.compare_exchange_weak(r, w, std::memory_order_acq_rel))
        {
        }
    }

    std::uint64_t pending() const { return writeCount.load() - readCount.load(); }

  private:
    std::array<T, kSlots> slots{};
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
};

} // namespace QLN
