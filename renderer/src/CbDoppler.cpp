#include "CbDoppler.h"

#include "CircularBuffer.h"
#include "renderer/Exceptions.h"

#include <climits>

namespace QLN
{

namespace
{

const CircularBuffer* checkedBuffer(const CircularBuffer* buffer, float sampleRate)
{
    if (!(sampleRate > 0.0f))
        throw SampleRateException(kBadSampleRateMessage, 1313, "CbDoppler");
    return buffer;
}

int truncateToInt(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

} // namespace

CbDoppler::CbDoppler(CircularBuffer* buffer_, float sampleRate_)
    : buffer(checkedBuffer(buffer_, sampleRate_)), bufferSize(buffer_->getSize()), sampleRate(sampleRate_)
{
}

void CbDoppler::setSmoothing(float x) noexcept
{
    float t = 1.0f - x;
    if (!(t > 0.0f)) // also a NaN x
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    a = 0.999f + 0.0005f * t;
    smoothing = a;
    oneMinusA = 1.0f - a;
}

void CbDoppler::setDelay(float a_, int blockSize, float b) noexcept
{
    const float seconds = a_ * b;
    int d = truncateToInt(static_cast<double>(seconds * 1000.0f) * (static_cast<double>(sampleRate) * 0.001));
    if (d > bufferSize - blockSize)
        d = bufferSize - blockSize;
    if (d < 1)
        d = 0;
    delay = d;
    if (initialising)
    {
        smoothedDelay = static_cast<float>(d);
        if (++initCount >= 4)
            initialising = false;
    }
}

void CbDoppler::process(float* out, int n) noexcept
{
    if (n <= 0)
        return;
    if (delay > bufferSize - n)
        delay = bufferSize - n;
    if (delay < 0)
        delay = 0;
    // The glide must not reach further back than the line holds either (it can, for one glide, after a
    // longer block than the one the delay was set for).
    const float furthest = static_cast<float>(bufferSize - n > 0 ? bufferSize - n : 0);
    if (smoothedDelay > furthest)
        smoothedDelay = furthest;
    const float increment = static_cast<float>(delay) * oneMinusA;
    const int end = buffer->end();
    const int base = end - n;
    const float* data = buffer->getData();

    // Settled: a smoothing step no longer moves the smoothed delay, so the glide is over; read the block at
    // the target delay in one go (a smoother stalled by rounding a fraction of a sample away from the
    // target does not leave the reader one sample off for good).
    if (!initialising && smoothing * smoothedDelay + increment == smoothedDelay)
    {
        buffer->read(out, delay, n);
        readIndex = CircularBuffer::wrap(end - delay - 1, bufferSize);
        return;
    }

    int i = 0;
    for (const int head = n % 4; i < head; ++i)
    {
        if (!initialising)
            smoothedDelay = smoothing * smoothedDelay + increment;
        const int idx = CircularBuffer::wrap(i - static_cast<int>(smoothedDelay) + base, bufferSize);
        out[i] = data[idx];
        readIndex = idx;
    }
    for (; i < n; i += 4)
    {
        if (!initialising)
            smoothedDelay = smoothing * smoothedDelay + increment;
        const int idx = i - static_cast<int>(smoothedDelay) + base;
        for (int k = 0; k < 4; ++k)
        {
            readIndex = CircularBuffer::wrap(idx + k, bufferSize);
            out[i + k] = data[readIndex];
        }
    }
}

} // namespace QLN
