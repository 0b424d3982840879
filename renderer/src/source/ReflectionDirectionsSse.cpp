/*
 * Runs the shared direction kernel with the SSE lane type and passes its arguments on unchanged,
 * so the algorithm lives in the kernel header.
 */
#include "source/ReflectionDirections.h"

#include "source/ReflectionDirectionsKernels.h"

namespace QLN
{

void directions::computeSse(const Reflection* list, int count, const Vector3& listener,
                            const QLQuat& rotation, Aed* out, AmbixDirection* unit, bool angles,
                            float* const* gainRows, float* distances) noexcept
{
    compute<lanes::Sse>(list, count, listener, rotation, out, unit, angles, gainRows, distances);
}

} // namespace QLN
