/*
 * Folds CLOCK_MONOTONIC into one signed count: 2 s and 5 ns become 2000000005.
 */
#include "platform/Clock.h"

#include <time.h>

namespace QLN::Platform
{

std::int64_t monotonicNanoseconds() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kMonotonicTicksPerSecond + ts.tv_nsec;
}

} // namespace QLN::Platform
