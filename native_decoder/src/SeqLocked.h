#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

/** A small value that one thread writes and others read whole, without a lock: readers retry while a write
    is in progress or happened during their read, so they never see half of one value and half of another.
    The value is kept in atomic words, so no access is a data race. Writers may be several (they take turns
    by compare-and-swap); neither side allocates. */
template <typename T> class SeqLocked
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0, "a value of whole 32-bit words");
    static constexpr std::size_t kWords = sizeof(T) / 4;

  public:
    explicit SeqLocked(const T& initial = T{}) noexcept { storeWords(initial); }

    void store(const T& value) noexcept
    {
        std::uint32_t even = sequence.load(std::memory_order_relaxed);
        for (;;)
        {
            if ((even & 1u) == 0 && sequence.compare_exchange_weak(even, even + 1, std::memory_order_acquire,
                                                                   std::memory_order_relaxed))
                break;
            if (even & 1u)
            {
                std::this_thread::yield();
                even = sequence.load(std::memory_order_relaxed);
            }
        }
        std::atomic_thread_fence(std::memory_order_release);
        storeWords(value);
        sequence.store(even + 2, std::memory_order_release);
    }

    T load() const noexcept
    {
        for (;;)
        {
            const std::uint32_t before = sequence.load(std::memory_order_acquire);
            if (before & 1u)
            {
                std::this_thread::yield();
                continue;
            }
            std::uint32_t copy[kWords];
            for (std::size_t i = 0; i < kWords; ++i)
                copy[i] = words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
            {
                T value;
                std::memcpy(&value, copy, sizeof(T));
                return value;
            }
        }
    }

  private:
    void storeWords(const T& value) noexcept
    {
        std::uint32_t copy[kWords];
        std::memcpy(copy, &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(copy[i], std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> words[kWords];
};
