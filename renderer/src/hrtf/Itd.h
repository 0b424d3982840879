#pragma once

#include "dsp/InterpolatedFirstOrder.h"

#include <array>

namespace QLN
{

/** Interaural delay of a spherical head: each ear delays the signal by the extra path around the head to
    that ear, with a first-order all-pass whose group delay at low frequencies is the delay in samples.

    For one ear, with a = clamp(azimuth, -179, 180) + 90 degrees (the left ear uses the azimuth, the right
    ear its negative), taken as the angle between the source and the ear (wrapped into [-180, 180]), and e =
    clamp(elevation, -89, 90): t = (1 - cos a) fs / 4250 cos e when |a| < 90, else ((|a| - 90) pi / 180 + 1)
    fs / 4250 cos e; t is at least kMinimumDelay. The all-pass is H(z) = (f + z^-1) / (1 + f z^-1) with f =
    (1 - t) / (1 + t). */
class Itd
{
  public:
    /** Smallest delay in samples. It keeps the all-pass pole (at -f) inside the unit circle: t = 0 (the
        near ear at azimuth +-90, both ears straight above) would put it on the circle at z = -1, where the
        filter state grows without bound and bursts out at the next change of direction. */
    static constexpr float kMinimumDelay = 1.0e-3f;

    /** Throws SampleRateException when sampleRate is not a positive finite number. With glide the delays
        glide to new directions (over 2 ms, or 100 ms for large changes); without it they switch at once. */
    Itd(float sampleRate, bool glide);

    /** Degrees. A call with a non-finite angle is ignored. */
    void setDirection(float azimuth, float elevation) noexcept;

    /** Delays the two ears in place. */
    void process(float* left, float* right, int numSamples) noexcept;

    /** The two ears' sections over left and right, to run beside others (see HeadShadow::processThenDelay).
     */
    std::array<InterpolatedFirstOrder::Lane, 2> lanes(float* left, float* right) noexcept
    {
        return {{{&this->left, left}, {&this->right, right}}};
    }

  private:
    float delayFor(float azimuth, float elevation) const noexcept;
    void setEar(InterpolatedFirstOrder& ear, float delay) noexcept;

    float sampleRate;
    InterpolatedFirstOrder left;
    InterpolatedFirstOrder right;
};

} // namespace QLN
