#pragma once

#include <cstdint>

namespace QLN::Platform
{

/** Monotonic time in nanoseconds since an unspecified start; never goes backwards. */
std::int64_t monotonicNanoseconds() noexcept;

/** Ticks per second of monotonicNanoseconds(). */
constexpr std::int64_t kMonotonicTicksPerSecond = 1000000000;

} // namespace QLN::Platform
