#include "blocks/CircularBuffer.h"

#include "core/Checks.h"
#include "dsp/VectorMath.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QLN
{

namespace
{

int checkedSize(int size, float sampleRate)
{
    checkedSampleRate(sampleRate, 988, "CircularBuffer");
    return checkedBufferSize(size, 989, "CircularBuffer");
}

void copySamples(float* dst, const float* src, int n) noexcept
{
    if (n > 0)
        std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(n));
}

/** Turns the samples just written that are not numbers into silence: kept, such a sample would come out of
    every reader blocks later, once per delay that reads it. */
void storeFinite(float* written, int n) noexcept
{
    if (!allFinite(written, n))
        copyFinite(written, written, n);
}

} // namespace

CircularBuffer::CircularBuffer(int size_, float sampleRate_)
    : size(checkedSize(size_, sampleRate_)), sampleRate(sampleRate_), data(size)
{
    data.clear();
}

CircularBuffer::CircularBuffer(float maxDelayMs, float sampleRate_)
    : CircularBuffer(
          truncateToInt(static_cast<double>(sampleRate_) * 0.001 * static_cast<double>(maxDelayMs)),
          sampleRate_)
{
}

void CircularBuffer::write(const float* in, int n) noexcept
{
    if (n <= 0)
        return;
    if (n > size)
    {
        // Everything but the last size samples would be overwritten within this call.
        const int skipped = n - size;
        writeIndex = wrap(writeIndex + wrap(skipped, size), size);
        in += skipped;
        n = size;
    }
    float* d = data.data();
    if (writeIndex + n < size)
    {
        copySamples(d + writeIndex, in, n);
        storeFinite(d + writeIndex, n);
        writeIndex += n;
    }
    else
    {
        const int first = size - writeIndex;
        copySamples(d + writeIndex, in, first);
        copySamples(d, in + first, n - first);
        storeFinite(d + writeIndex, first);
        storeFinite(d, n - first);
        writeIndex = writeIndex + n - size;
    }
}

void CircularBuffer::read(float* dst, int delay, int n) const noexcept
{
    if (n <= 0)
        return;
    if (delay > size - n)
        delay = size - n;
    if (delay < 0)
        delay = 0;
    if (n > size)
    {
        // Only size samples are held: the older part of the request reads as silence.
        const int missing = n - size;
        std::memset(dst, 0, sizeof(float) * static_cast<std::size_t>(missing));
        dst += missing;
        n = size;
    }
    const float* d = data.data();
    const int start = wrap(end() - delay - n, size);
    if (start + n <= size)
    {
        copySamples(dst, d + start, n);
    }
    else
    {
        const int first = size - start;
        copySamples(dst, d + start, first);
        copySamples(dst + first, d, n - first);
    }
}

void CircularBuffer::readDecimated(float* dst, int delay, int n) const noexcept
{
    if (n <= 0)
        return;
    const int span = 2 * n;
    if (delay > size - span)
        delay = size - span;
    if (delay < 0)
        delay = 0;
    // Sample k lies age = delay + span - 2k places before end(); the index steps by two and wraps once at
    // most per step, so only the first index needs a division.
    const float* d = data.data();
    const int last = end();
    int k = 0;
    // Ages beyond the size (only when the line is shorter than the request) read as silence.
    for (; k < n && delay + span - 2 * k > size; ++k)
        dst[k] = 0.0f;
    int index = wrap(last - (delay + span - 2 * k), size);
    while (k < n)
    {
        // The run up to the next wrap is read without tests.
        const int run = std::min(n - k, (size - index + 1) / 2);
        for (int r = 0; r < run; ++r)
            dst[k + r] = d[index + 2 * r];
        k += run;
        index += 2 * run;
        while (index >= size)
            index -= size;
    }
}

} // namespace QLN
