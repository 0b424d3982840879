/*
 * Copies samples through a fixed ring in at most two blocks, up to the storage's end and then from
 * its front.
 */
#include "SampleFifo.h"

#include <algorithm>
#include <cstring>

namespace QLN
{

SampleFifo::SampleFifo(int capacitySamples)
    : storage(static_cast<std::size_t>(std::max(capacitySamples, 0))), capacity(std::max(capacitySamples, 0))
{
}

int SampleFifo::write(const float* samples, int n) noexcept
{
    const int todo = std::min(std::max(n, 0), capacity - getCount());
    // This also keeps a ring of capacity 0 away from the modulo by zero below.
    if (todo == 0)
        return 0;
    const int first = std::min(todo, capacity - writeIndex);
    std::memcpy(storage.data() + writeIndex, samples, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(storage.data(), samples + first, sizeof(float) * static_cast<std::size_t>(todo - first));
    writeIndex = (writeIndex + todo) % capacity;
    count.fetch_add(todo, std::memory_order_acq_rel);
    return todo;
}

int SampleFifo::read(float* out, int n) noexcept
{
    const int todo = std::min(std::max(n, 0), getCount());
    if (todo == 0)
        return 0;
    const int first = std::min(todo, capacity - readIndex);
    std::memcpy(out, storage.data() + readIndex, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(out + first, storage.data(), sizeof(float) * static_cast<std::size_t>(todo - first));
    readIndex = (readIndex + todo) % capacity;
    // Lowered after the copy, so room is not reported free while its samples are still being read.
    count.fetch_sub(todo, std::memory_order_acq_rel);
    return todo;
}

} // namespace QLN
