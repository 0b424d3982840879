/*
 * Allocates a float array on a 16-byte boundary, frees it through the matching platform call and
 * hands it over on a move, which leaves the source with a count of 0.
 */
#include "dsp/AlignedBuffer.h"

#include "platform/AlignedAlloc.h"

#include <cstring>
#include <new>

namespace QLN
{

AlignedBuffer::AlignedBuffer(int size) : count(size)
{
    // A negative size asks for 0 bytes but stays in count, so clear() clamps again.
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(size > 0 ? size : 0);
    auto* p = static_cast<float*>(Platform::alignedMalloc(bytes, 16));
    if (p == nullptr)
        throw std::bad_alloc();
    samples =
        std::unique_ptr<float, std::function<void(float*)>>(p, [](float* q) { Platform::alignedFree(q); });
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : samples(std::move(other.samples)), count(other.count)
{
    other.count = 0;
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept
{
    // Without this test a self-move would free the array it has to keep.
    if (this != &other)
    {
        samples.reset(); // the old array goes first
        samples = std::move(other.samples);
        count = other.count;
        other.count = 0;
    }
    return *this;
}

void AlignedBuffer::clear() noexcept
{
    if (samples)
        std::memset(samples.get(), 0, sizeof(float) * static_cast<std::size_t>(count > 0 ? count : 0));
}

} // namespace QLN
