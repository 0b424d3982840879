#pragma once

#include <cmath>

namespace QLN
{

/** The volume setters' conversion between decibels and linear gain (0 dB is unity). */
struct Decibels
{
    /** 10^(dB / 20): -inf gives 0, a value that is not a number gives one that is not either. */
    static float toGain(float dB) noexcept { return std::pow(10.0f, dB * 0.05f); }
    /** 20 log10(gain): 0 gives -inf, a negative gain or one that is not a number gives NaN. */
    static float fromGain(float gain) noexcept { return 20.0f * std::log10(gain); }
};

} // namespace QLN
