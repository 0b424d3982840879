#pragma once

#include "core/SampleCount.h"
#include "dsp/InterpolatedFirstOrder.h"
#include "renderer/Exceptions.h"

#include <cmath>

namespace QLN::HeadModel
{

// The spherical head that the interaural delay and the head shadow share.

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr float kHeadFactor = 4250.0f; ///< speed of sound over head radius, 1/s

/** The sample rate, when it is positive and finite; otherwise throws the engine's sample-rate exception with
    the given line and place. */
inline float checkedRate(float sampleRate, int line, const char* place)
{
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        throw SampleRateException(kBadSampleRateMessage, line, place);
    return sampleRate;
}

/** One ear's first-order section. With glide it adapts its glide to the size of the change (2 ms, or
    100 ms when a coefficient moves by more than threshold); without glide it takes new coefficients within
    one step, so that it never runs on the zero coefficients it starts with. */
inline InterpolatedFirstOrder makeEarSection(float sampleRate, bool glide, float threshold) noexcept
{
    if (glide)
        return InterpolatedFirstOrder(truncateToInt(0.002 * sampleRate), truncateToInt(0.1 * sampleRate),
                                      threshold);
    return InterpolatedFirstOrder(1);
}

} // namespace QLN::HeadModel
