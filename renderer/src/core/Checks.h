#pragma once

#include "renderer/Exceptions.h"

#include <climits>
#include <cmath>

namespace QLN
{

// The engine's argument checks. The line and place passed with a check are part of the exception's fixed
// text ("Bad sample rate. Line: 988 at: CircularBuffer"), which callers of the engine match: they are
// written out at each call, not taken from where the check happens to stand.

/** size when it is at least 1; otherwise throws BufferSizeException. */
inline int checkedBufferSize(int size, int line, const char* place)
{
    if (size < 1)
        throw BufferSizeException(kBadBufferSizeMessage, static_cast<unsigned int>(line), place);
    return size;
}

/** rate when it is above 0; otherwise (NaN too) throws SampleRateException. */
template <typename Rate> Rate checkedSampleRate(Rate rate, int line, const char* place)
{
    if (!(rate > Rate(0)))
        throw SampleRateException(kBadSampleRateMessage, static_cast<unsigned int>(line), place);
    return rate;
}

/** rate when it is above 0 and finite; otherwise throws SampleRateException. */
inline float checkedFiniteSampleRate(float rate, int line, const char* place)
{
    if (!std::isfinite(rate))
        throw SampleRateException(kBadSampleRateMessage, static_cast<unsigned int>(line), place);
    return checkedSampleRate(rate, line, place);
}

/** value when it is finite, else fallback. */
inline float finiteOr(float value, float fallback) noexcept
{
    return std::isfinite(value) ? value : fallback;
}

/** (int)x for the range of int: the whole number of samples in x, rounded towards zero. NaN gives 0 and
    values beyond the range saturate, so a wild length or delay cannot overflow the conversion. */
inline int truncateToInt(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

} // namespace QLN
