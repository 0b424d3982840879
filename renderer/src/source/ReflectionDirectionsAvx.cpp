#include "source/ReflectionDirections.h"

#include <algorithm>
#include <immintrin.h>
#include <limits>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")
#define OMBRA_AVX2_TARGET

#include "source/ReflectionDirectionsKernels.h"

namespace QLN
{

void directions::computeAvx(const Reflection* list, int count, const Vector3& listener,
                            const QLQuat& rotation, Aed* out, AmbixDirection* unit, bool angles,
                            float* const* gainRows, float* distances) noexcept
{
    compute<lanes::Avx>(list, count, listener, rotation, out, unit, angles, gainRows, distances);
}

} // namespace QLN

#pragma GCC pop_options
