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
