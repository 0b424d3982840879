#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

namespace QLN
{

/** A small value (a vector, a quaternion, a callback with its user pointer) written by control
    threads and read whole by the audio thread, never torn: a sequence count that is odd while a
    write is in progress (a sequence lock). Writers take a small lock among themselves; a reader never
    takes a lock. */
template <typename T>
class SharedValue
{
    static_assert(std::is_trivially_copyable_v<T>, "the value is copied word by word");

  public:
    explicit SharedValue(const T& initial = T{}) noexcept { write(initial); }

    void store(const T& value) noexcept
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        write(value);
    }

    /** For a value that only one thread ever writes (no lock). */
    void storeFromSingleWriter(const T& value) noexcept { write(value); }

    /** The whole value; yields while a write is in progress. For control threads. */
    T load() const noexcept
    {
        T value{};
        while (!tryLoad(value))
            std::this_thread::yield();
        return value;
    }

    /** The whole value into out, or false (out untouched) when a write was in progress in each of
        the attempts. Never waits for a lock: the audio thread keeps its last value and looks again
        at its next block. */
    bool tryLoad(T& out, int attempts = 1) const noexcept
    {
        for (int i = 0; i < attempts; ++i)
            if (tryLoadOnce(out))
                return true;
        return false;
    }

  private:
    bool tryLoadOnce(T& out) const noexcept
    {
        const std::uint32_t s = sequence.load(std::memory_order_acquire);
        if ((s & 1u) != 0)
            return false;
        std::array<std::uint64_t, kWords> copy{};
        for (std::size_t i = 0; i < kWords; ++i)
            copy[i] = words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) != s)
            return false;
        std::memcpy(static_cast<void*>(&out), copy.data(), sizeof(T));
        return true;
    }

    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

    void write(const T& value) noexcept
    {
        std::array<std::uint64_t, kWords> copy{};
        std::memcpy(copy.data(), &value, sizeof(T));
        const std::uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(copy[i], std::memory_order_relaxed);
        sequence.store(s + 2, std::memory_order_release);
    }

    std::array<std::atomic<std::uint64_t>, kWords> words{};
    std::atomic<std::uint32_t> sequence{0};
    std::mutex writerMutex;
};

} // namespace QLN
