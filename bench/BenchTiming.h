#pragma once

#include <ctime>

namespace ombra_bench
{

/** The calling thread's CPU time in seconds, for timing one render step at a time. */
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

} // namespace ombra_bench
