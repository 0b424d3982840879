#pragma once

#include "dsp/AlignedBuffer.h"

namespace QLN
{

/** A delay line that a source writes once per block and several readers read at different delays.
    It holds the last getSize() samples written; a read that reaches further back gets zeros there. */
class CircularBuffer
{
  public:
    /** Throws SampleRateException when sampleRate <= 0, then BufferSizeException when size <= 0. */
    CircularBuffer(int size, float sampleRate);

    /** A line of (int)(sampleRate * 0.001 * maxDelayMs) samples, checked as above. */
    CircularBuffer(float maxDelayMs, float sampleRate);

    /** Appends n samples. When n exceeds the size only the last size samples are kept. A sample that is
        not a finite number is stored as 0. */
    void write(const float* in, int n) noexcept;

    /** The position just after the newest sample, in [1, size]. */
    int end() const noexcept { return writeIndex > 0 && writeIndex <= size ? writeIndex : size; }

    /** dst[k] = the sample (delay + n - k) places before end(), for k < n: the n samples that end delay
        samples before the newest one. delay is lowered to size - n when delay + n > size (and raised to
        0 when negative). */
    void read(float* dst, int delay, int n) const noexcept;

    /** As read() over 2n samples keeping every second one: dst[k] = the sample (delay + 2n - 2k) places
        before end(); delay is lowered to size - 2n when delay + 2n > size. */
    void readDecimated(float* dst, int delay, int n) const noexcept;

    int getSize() const noexcept { return size; }
    float getSampleRate() const noexcept { return sampleRate; }
    float* getData() noexcept { return data.data(); }
    const float* getData() const noexcept { return data.data(); }

    /** index modulo size in [0, size) for any index, negative ones included (size > 0). */
    static int wrap(int index, int size) noexcept
    {
        const int r = index % size;
        return r < 0 ? r + size : r;
    }

  private:
    int writeIndex = 0;
    int size;
    float sampleRate;
    AlignedBuffer data;
};

} // namespace QLN
