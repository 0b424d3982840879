#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace QLN
{

/** frames at fromRate counted at toRate: frames x toRate / fromRate, truncated; exact for rates that are
    whole numbers of hertz (every rate the engine meets), and saturated to the unsigned 64-bit range. 0 when
    a rate is not above 0. */
inline std::uint64_t convertFrameCount(std::uint64_t frames, double fromRate, double toRate) noexcept
{
    if (!(fromRate > 0.0) || !(toRate > 0.0))
        return 0;
    constexpr double wholeLimit = 9223372036854775808.0; // 2^63
    if (fromRate < wholeLimit && toRate < wholeLimit && fromRate == std::floor(fromRate) &&
        toRate == std::floor(toRate))
    {
        const unsigned __int128 product =
            static_cast<unsigned __int128>(frames) * static_cast<std::uint64_t>(toRate);
        const unsigned __int128 quotient = product / static_cast<std::uint64_t>(fromRate);
        return quotient > std::numeric_limits<std::uint64_t>::max()
                   ? std::numeric_limits<std::uint64_t>::max()
                   : static_cast<std::uint64_t>(quotient);
    }
    const long double converted = static_cast<long double>(frames) * toRate / fromRate;
    if (!(converted > 0.0L))
        return 0;
    if (converted >= 18446744073709551616.0L) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(converted);
}

} // namespace QLN
