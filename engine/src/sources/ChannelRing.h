#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace QLN
{

/** One channel's ring of floats between one writing and one reading thread: only the writer moves the
    write index and only the reader the read index; the fill count is the hand-over (raised after
    writing, lowered after reading). Allocates only in its constructor. */
class ChannelRing
{
  public:
    explicit ChannelRing(int capacity) : data(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f) {}

    int capacity() const noexcept { return static_cast<int>(data.size()); }
    int fill() const noexcept { return filled.load(std::memory_order_acquire); }
    int freeSpace() const noexcept { return capacity() - fill(); }

    /** Writer: up to n samples from src (zeros when src is null, each scaled by scale, read every
        stride-th value); returns the count written. */
    template <typename T> int write(const T* src, int n, int stride, float scale) noexcept
    {
        const int k = std::min(n, freeSpace());
        if (k <= 0)
            return 0;
        const int size = capacity();
        int w = writeIndex;
        for (int i = 0; i < k; ++i)
        {
            data[static_cast<std::size_t>(w)] =
                src != nullptr ? static_cast<float>(
                                     src[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)]) *
                                     scale
                               : 0.0f;
            if (++w == size)
                w = 0;
        }
        writeIndex = w;
        filled.fetch_add(k, std::memory_order_release);
        return k;
    }

    int writeZeros(int n) noexcept { return write<float>(nullptr, n, 1, 1.0f); }

    /** Reader: up to n samples into dst (or dropped when dst is null); returns the count read. */
    int read(float* dst, int n) noexcept
    {
        const int k = std::min(n, fill());
        if (k <= 0)
            return 0;
        const int size = capacity();
        int r = readIndex;
        const int first = std::min(k, size - r);
        if (dst != nullptr)
        {
            std::memcpy(dst, data.data() + r, sizeof(float) * static_cast<std::size_t>(first));
            std::memcpy(dst + first, data.data(), sizeof(float) * static_cast<std::size_t>(k - first));
        }
        r += k;
        if (r >= size)
            r -= size;
        readIndex = r;
        filled.fetch_sub(k, std::memory_order_release);
        return k;
    }

    /** Reader: the sample offset places after the read index (offset < fill). */
    float peek(int offset) const noexcept
    {
        return data[static_cast<std::size_t>((readIndex + offset) % capacity())];
    }

    /** Empties the ring and zeroes its data; neither side may run meanwhile. */
    void reset() noexcept
    {
        std::fill(data.begin(), data.end(), 0.0f);
        writeIndex = 0;
        readIndex = 0;
        filled.store(0, std::memory_order_release);
    }

  private:
    std::vector<float> data;
    int writeIndex = 0;
    int readIndex = 0;
    std::atomic<int> filled{0};
};

} // namespace QLN
