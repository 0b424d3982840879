#pragma once

#include "dsp/AlignedBuffer.h"

namespace QLN
{

/** A precomputed window of size entries: indices 0 to half - 1 rise (the fade curve of a signal that comes
    in), indices half to 2 * half - 1 fall (the curve of a signal that goes out). Use sizes of 2 or more. */
class Table
{
  public:
    /** Throws BufferSizeException when size <= 0. The entries start at 0 until a fill. */
    explicit Table(int size);

    /** values[i] = sqrt(t / half), t = i below half and size - 1 - i from half on. */
    void fillEqualPowerWindow() noexcept;

    /** values[i] = t / half with the same t. */
    void fillTriangle() noexcept;

    int getSize() const noexcept { return size; }
    int getHalf() const noexcept { return half; }
    float getInvHalf() const noexcept { return invHalf; }
    const float* getData() const noexcept { return values.data(); }

  private:
    float position(int i) const noexcept { return static_cast<float>(i < half ? i : last - i); }

    int size;
    int half;
    int last;
    float invHalf;
    AlignedBuffer values;
};

} // namespace QLN
