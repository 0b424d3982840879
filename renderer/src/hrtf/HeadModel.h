#pragma once

#include "core/Checks.h"
#include "dsp/EngineMath.h"
#include "dsp/InterpolatedFirstOrder.h"
#include "renderer/Exceptions.h"

#include <cmath>

namespace QLN::HeadModel
{

// The spherical head that the interaural delay and the head shadow share.

inline constexpr float kHeadFactor = 4250.0f; ///< speed of sound over head radius, 1/s

/** One ear's first-order section. It starts on the coefficients of its first direction. With glide it
    adapts its glide to the size of a later change (2 ms, or 100 ms when a coefficient moves by more than
    threshold); without glide it takes new coefficients within one step. */
inline InterpolatedFirstOrder makeEarSection(float sampleRate, bool glide, float threshold) noexcept
{
    if (glide)
        return InterpolatedFirstOrder(truncateToInt(0.002 * sampleRate), truncateToInt(0.1 * sampleRate),
                                      threshold);
    return InterpolatedFirstOrder(1);
}

} // namespace QLN::HeadModel
