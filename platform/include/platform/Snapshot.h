#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace QLN
{

/** A small value that one thread publishes and others read whole, without a lock: the hand-over between a
    host or network thread and an audio thread.

    Two copies are kept. A writer fills the copy readers are not using and then publishes it by moving the
    version on, so a reader never waits for a writer, not even for one pre-empted half-way: it copies the
    published value and retries only when a newer one was published during its copy (lock-free; the
    retry needs another completed write, so a reader with a steady writer finishes at once). Writers
    exclude each other for the length of one copy; give a snapshot one writing thread where that thread is
    an audio thread. Neither side allocates or throws. */
template <typename T> class Snapshot
{
    static_assert(std::is_trivially_copyable_v<T>, "a snapshot copies its value as bytes");

  public:
    explicit Snapshot(const T& initial = T{}) noexcept
    {
        storeWords(slots[0], initial);
        storeWords(slots[1], initial);
    }

    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    void store(const T& value) noexcept
    {
        while (writing.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
        const std::uint64_t next = version.load(std::memory_order_relaxed) + 1;
        // Readers of the copy being replaced (two versions old) see the version move on and retry.
        std::atomic_thread_fence(std::memory_order_release);
        storeWords(slots[next & 1u], value);
        version.store(next, std::memory_order_release);
        writing.store(false, std::memory_order_release);
    }

    T load() const noexcept
    {
        for (;;)
        {
            const std::uint64_t before = version.load(std::memory_order_acquire);
            T value = loadWords(slots[before & 1u]);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (version.load(std::memory_order_relaxed) == before)
                return value;
        }
    }

  private:
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);
    using Words = std::array<std::atomic<std::uint32_t>, kWords>;

    static void storeWords(Words& words, const T& value) noexcept
    {
        std::uint32_t raw[kWords] = {};
        std::memcpy(raw, &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(raw[i], std::memory_order_relaxed);
    }

    static T loadWords(const Words& words) noexcept
    {
        std::uint32_t raw[kWords];
        for (std::size_t i = 0; i < kWords; ++i)
            raw[i] = words[i].load(std::memory_order_relaxed);
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    std::atomic<std::uint64_t> version{0};
    std::atomic<bool> writing{false};
    Words slots[2];
};

} // namespace QLN
