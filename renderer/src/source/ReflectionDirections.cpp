/*
 * Turns requests for reflection directions into calls of one of two kernels, AVX or SSE, chosen by
 * a flag that the constructor sets from the processor test. The bool and the trailing pointers
 * tell the kernel whether angles, unit vectors or gains are wanted.
 */
#include "source/ReflectionDirections.h"

#include "dsp/DspOps.h"

namespace QLN
{

ReflectionDirections::ReflectionDirections() noexcept : wide(DspOps::hasAvx2() != 0) {}

void ReflectionDirections::compute(const Reflection* list, int count, const Vector3& listenerPosition,
                                   const QLQuat& rotation, Aed* out, AmbixDirection* unit) const noexcept
{
    // A null or empty list leaves out and unit as they were, so the caller must not read them as
    // new results. A null unit is accepted here, unlike in computeUnit().
    if (list == nullptr || count <= 0)
        return;
    if (wide)
        directions::computeAvx(list, count, listenerPosition, rotation, out, unit, true);
    else
        directions::computeSse(list, count, listenerPosition, rotation, out, unit, true);
}

void ReflectionDirections::computeUnit(const Reflection* list, int count, const Vector3& listenerPosition,
                                       const QLQuat& rotation, Aed* out, AmbixDirection* unit) const noexcept
{
    if (list == nullptr || count <= 0 || unit == nullptr)
        return;
    if (wide)
        directions::computeAvx(list, count, listenerPosition, rotation, out, unit, false);
    else
        directions::computeSse(list, count, listenerPosition, rotation, out, unit, false);
}

void ReflectionDirections::computeGains(const Reflection* list, int count, const Vector3& listenerPosition,
                                        const QLQuat& rotation, float* distance,
                                        float* const* gainRows) const noexcept
{
    if (list == nullptr || count <= 0 || distance == nullptr || gainRows == nullptr)
        return;
    // Results go only to gainRows and distance, which the kernel takes in the reverse of this
    // method's order. With count 9, both need room for 16 values.
    if (wide)
        directions::computeAvx(list, count, listenerPosition, rotation, nullptr, nullptr, false, gainRows,
                               distance);
    else
        directions::computeSse(list, count, listenerPosition, rotation, nullptr, nullptr, false, gainRows,
                               distance);
}

} // namespace QLN
