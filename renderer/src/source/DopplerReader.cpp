#include "source/DopplerReader.h"

#include "blocks/CircularBuffer.h"
#include "core/Checks.h"
#include "renderer/Exceptions.h"

#include <cmath>

namespace QLN
{

namespace
{

const CircularBuffer* checkedBuffer(const CircularBuffer* buffer, float sampleRate)
{
    // The reader's exception names it by its old name: that text is fixed.
    checkedSampleRate(sampleRate, 1313, "CbDoppler");
    return buffer;
}

/** How close (in samples) the glide must come to its target to count as settled. */
constexpr double kSettledDistance = 0.01;

} // namespace

DopplerReader::DopplerReader(CircularBuffer* buffer_, float sampleRate_)
    : buffer(checkedBuffer(buffer_, sampleRate_)), bufferSize(buffer_->getSize()), sampleRate(sampleRate_)
{
}

void DopplerReader::setSmoothing(float x) noexcept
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

void DopplerReader::setDelay(float a_, int blockSize, float b) noexcept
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
        smoothedDelay = d;
        if (++initCount >= 4)
            initialising = false;
    }
}

void DopplerReader::process(float* out, int n) noexcept
{
    if (n <= 0)
        return;
    if (delay > bufferSize - n)
        delay = bufferSize - n;
    if (delay < 0)
        delay = 0;
    // The glide must not reach further back than the line holds either (it can, for one glide, after a
    // longer block than the one the delay was set for).
    const double furthest = bufferSize - n > 0 ? bufferSize - n : 0;
    if (smoothedDelay > furthest)
        smoothedDelay = furthest;
    const double pole = smoothing;
    const double increment = static_cast<double>(delay) * static_cast<double>(oneMinusA);
    const int end = buffer->end();
    const int base = end - n;
    const float* data = buffer->getData();

    // Settled: within a hundredth of a sample of the target the glide moves by at most a hundred-
    // thousandth of a sample per step, and only ever approaches the target. The glide ends there: the
    // block is read at the target in one go, and the smoothed delay moves onto it, a step far below what
    // can be heard (from below, the last whole-sample step of the read position comes with it).
    if (!initialising && std::fabs(smoothedDelay - static_cast<double>(delay)) <= kSettledDistance)
    {
        smoothedDelay = delay;
        buffer->read(out, delay, n);
        readIndex = CircularBuffer::wrap(end - delay - 1, bufferSize);
        return;
    }

    int i = 0;
    for (const int head = n % 4; i < head; ++i)
    {
        if (!initialising)
            smoothedDelay = pole * smoothedDelay + increment;
        const int idx = CircularBuffer::wrap(i - static_cast<int>(smoothedDelay) + base, bufferSize);
        out[i] = data[idx];
        readIndex = idx;
    }
    for (; i < n; i += 4)
    {
        if (!initialising)
            smoothedDelay = pole * smoothedDelay + increment;
        const int idx = i - static_cast<int>(smoothedDelay) + base;
        for (int k = 0; k < 4; ++k)
        {
            readIndex = CircularBuffer::wrap(idx + k, bufferSize);
            out[i + k] = data[readIndex];
        }
    }
}

} // namespace QLN
