#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace QLN
{

/** Functions queued by control threads and run, in order, by the audio thread at the start of its
    next block. A full ring refuses the newest function. Producers take a small lock among themselves
    so that any number of threads may push; the audio thread never takes it. Functions should capture
    no more than two pointers, so that queuing them allocates nothing. */
template <std::size_t Capacity = 1024> class CommandRing
{
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");

  public:
    /** False when Capacity functions are waiting. */
    bool push(std::function<void()> command)
    {
        std::lock_guard<std::mutex> lock(producerMutex);
        const std::int64_t w = writeCount.load(std::memory_order_relaxed);
        if (w - readCount.load(std::memory_order_acquire) >= static_cast<std::int64_t>(Capacity))
            return false;
        entries[static_cast<std::size_t>(w) & (Capacity - 1)] = std::move(command);
        writeCount.store(w + 1, std::memory_order_release);
        return true;
    }

    /** Runs every waiting function (audio thread only). */
    void runAll() noexcept
    {
        std::int64_t r = readCount.load(std::memory_order_relaxed);
        const std::int64_t w = writeCount.load(std::memory_order_acquire);
        for (; r != w; ++r)
        {
            auto& entry = entries[static_cast<std::size_t>(r) & (Capacity - 1)];
            if (entry)
                entry();
            readCount.store(r + 1, std::memory_order_release);
        }
    }

    std::int64_t pending() const noexcept { return writeCount.load() - readCount.load(); }

  private:
    std::array<std::function<void()>, Capacity> entries;
    std::atomic<std::int64_t> writeCount{0};
    std::atomic<std::int64_t> readCount{0};
    std::mutex producerMutex;
};

} // namespace QLN
