#pragma once

#include "renderer/QLQuat.h"

#include <atomic>
#include <thread>

namespace QLN
{

/** A quaternion that any thread may read or write without ever seeing a half-written value. Readers take
    no lock: they retry when a write overlapped their read. Writers exclude each other through the sequence
    counter, which is odd while a write is under way. */
class AtomicQuat
{
  public:
    /** Starts as (0, 0, 0, 0). */
    AtomicQuat() noexcept = default;
    AtomicQuat(const AtomicQuat&) = delete;
    AtomicQuat& operator=(const AtomicQuat&) = delete;

    QLQuat load() const noexcept
    {
        for (;;)
        {
            const unsigned before = sequence.load(std::memory_order_acquire);
            if ((before & 1u) == 0u)
            {
                QLQuat q;
                q.x = x.load(std::memory_order_relaxed);
                q.y = y.load(std::memory_order_relaxed);
                q.z = z.load(std::memory_order_relaxed);
                q.w = w.load(std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_acquire);
                if (sequence.load(std::memory_order_relaxed) == before)
                    return q;
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }

    void store(const QLQuat& q) noexcept
    {
        unsigned current = sequence.load(std::memory_order_relaxed);
        for (;;)
        {
            if ((current & 1u) == 0u &&
                sequence.compare_exchange_weak(current, current + 1u, std::memory_order_acquire,
                                               std::memory_order_relaxed))
                break;
            if ((current & 1u) != 0u)
            {
                std::this_thread::yield();
                current = sequence.load(std::memory_order_relaxed);
            }
        }
        std::atomic_thread_fence(std::memory_order_release);
        x.store(q.x, std::memory_order_relaxed);
        y.store(q.y, std::memory_order_relaxed);
        z.store(q.z, std::memory_order_relaxed);
        w.store(q.w, std::memory_order_relaxed);
        sequence.store(current + 2u, std::memory_order_release);
    }

  private:
    std::atomic<unsigned> sequence{0u};
    std::atomic<float> x{0.0f};
    std::atomic<float> y{0.0f};
    std::atomic<float> z{0.0f};
    std::atomic<float> w{0.0f};
};

} // namespace QLN
