#pragma once

#include <atomic>

namespace QLN
{

// Cached results of the processor test: -1 not yet tested, 0 SSE, 1 AVX. The kernel tables and the
// FIR filters keep one each. Racing first users store the same value, so relaxed order suffices.
inline std::atomic<int> kernelSetCache{-1};
inline std::atomic<int> firPathCache{-1};

} // namespace QLN
