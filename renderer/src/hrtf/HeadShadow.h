#pragma once

#include "dsp/InterpolatedFirstOrder.h"

namespace QLN
{

class Itd;

/** Head shadow of a spherical head: per ear a one-pole, one-zero shelf with gain 1 at DC and alpha at
    Nyquist, H(z) = (b0 + b1 z^-1) / (1 + a1 z^-1), with c = 4250 / fs, alpha = 1.05 + 0.95 cos a (a =
    clamp(azimuth, -179, 180) + 90 degrees for the left ear, the same of the negated azimuth for the right
    ear, so the left ear is shadowed for sources on the right), b0 = (c + alpha) / (c + 1), b1 = (c - alpha)
    / (c + 1), a1 = -(1 - c) / (c + 1). */
class HeadShadow
{
  public:
    /** Throws SampleRateException when sampleRate is not a positive finite number. With glide the shelves
        glide to new directions (over 2 ms, or 100 ms for large changes); without it they switch at once. */
    HeadShadow(float sampleRate, bool glide);

    /** Degrees. A non-finite azimuth is ignored. */
    void setDirection(float azimuth) noexcept;

    /** Filters the two ears in place. */
    void process(float* left, float* right, int numSamples) noexcept;

    /** process, then itd.process, in one pass over the samples: the same results, with the four sections'
        recursions running side by side instead of one after another. */
    void processThenDelay(Itd& itd, float* left, float* right, int numSamples) noexcept;

  private:
    void setEar(InterpolatedFirstOrder& ear, float azimuth) noexcept;

    float c;
    InterpolatedFirstOrder left;
    InterpolatedFirstOrder right;
};

} // namespace QLN
