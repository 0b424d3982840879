#include "engine/EngineClock.h"

#include <cmath>

namespace QLN
{

std::int32_t EngineClock::toRate(float rate) noexcept
{
    // A rate below one tick per second (or not a number) would make every time infinite.
    if (!(rate >= 1.0f))
        return 1;
    if (rate >= 2147483647.0f)
        return 2147483647;
    return static_cast<std::int32_t>(rate);
}

TimeStamp EngineClock::plusMs(float ms) const noexcept
{
    const double delay = std::isfinite(ms) && ms > 0.0f ? static_cast<double>(ms) : 0.0;
    // Whole microseconds of the delay; delays beyond what a time stamp holds stay at its end.
    const double u = std::floor(std::fmin(delay * 1000.0, 4.0e18));
    const double t = u / 1.0e6 * 1.0e6 + static_cast<double>(getTicks()) / ticksPerSecond * 1.0e6;
    return {static_cast<std::int64_t>(t), 1000000};
}

} // namespace QLN
