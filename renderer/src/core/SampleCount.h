#pragma once

#include <climits>

namespace QLN
{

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
