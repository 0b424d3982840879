#pragma once

#include "dsp/AlignedBuffer.h"

#include <cstdint>

namespace QLN
{

/** Delays a signal by a whole number of samples by swapping it through a ring. */
class FixedDelay
{
  public:
    /** A ring of ceil(rate * maxSeconds) samples (at least 1), zeroed; the delay starts at 1 sample. */
    FixedDelay(int rate, float maxSeconds);

    /** Sets the delay to (int)(rate * seconds) samples, kept within [1, ring length]; returns it. */
    int setDelay(float seconds) noexcept;

    /** In place: every output sample is the input of delay samples earlier. */
    void process(float* x, int n) noexcept;

  private:
    int rate;
    int maxLength;
    int delay = 1;
    std::uint64_t counter = 0;
    AlignedBuffer ring;
};

} // namespace QLN
