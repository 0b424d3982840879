#pragma once

#include "dsp/AlignedBuffer.h"
#include "dsp/DspOps.h"

namespace QLN
{

/** Applies a gain to a block; when the gain changed since the last block it fades linearly from the old
    to the new gain across the block (first sample exactly at the old gain, last exactly at the new).

    Note: the playback engine has a gain ramp of its own with the same name; this one is the rendering
    engine's block helper. */
class GainRamp
{
  public:
    /** Throws BufferSizeException when maxBufferSize <= 0. */
    explicit GainRamp(int maxBufferSize);

    /** Stores the gain that the next process() reaches. */
    void setGain(float gain) noexcept { target = gain; }

    /** out = in times the gain, ramped from the gain of the last block to the target when they differ.
        in may equal out. */
    void process(const float* in, float* out, int n) noexcept;

    /** As process() with the two gains given; the stored gains are left untouched. */
    void processWithGains(float oldGain, float newGain, const float* in, float* out, int n) noexcept;

    /** a[i] = (b[i] - a[i]) * t + a[i] with t running linearly from 0 (first sample) to 1 (last sample,
        which becomes exactly b); a single sample gets the mean of the two. */
    static void ramp(float* a, const float* b, int n) noexcept;

  private:
    float target = 1.0f;
    float previous = 1.0f; // the gain applied before the last block
    float current = 1.0f;  // the gain of the last block
    AlignedBuffer scratch;
    DspOps ops; // the products of a block, several at a time (the same products)
};

} // namespace QLN
