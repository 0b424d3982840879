#pragma once

#include <atomic>
#include <vector>

namespace QLN
{

/** A ring of float samples between the rate converter and the device's output buffer. Writes keep
    what fits and drop the rest; reads take what is there. The count is atomic, but one thread at a
    time writes and reads (the device's callback thread). */
class SampleFifo
{
  public:
    explicit SampleFifo(int capacity);

    /** Copies min(n, free room) samples in; returns how many. */
    int write(const float* samples, int n) noexcept;
    /** Copies min(n, count) samples out; returns how many. */
    int read(float* out, int n) noexcept;

    int getCount() const noexcept { return count.load(std::memory_order_acquire); }
    int getCapacity() const noexcept { return capacity; }
    int getFreeRoom() const noexcept { return capacity - getCount(); }

  private:
    std::vector<float> storage;
    int capacity;
    int writeIndex = 0;
    int readIndex = 0;
    std::atomic<int> count{0};
};

} // namespace QLN
