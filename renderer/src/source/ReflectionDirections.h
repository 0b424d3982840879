#pragma once

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "source/Reflection.h"

namespace QLN
{

/** relativePolarPosition() of the image source of each record of a list, several at a time: out[i] is
    relativePolarPosition(list[i].position, listenerPosition, rotation), bit for bit. */
class ReflectionDirections
{
  public:
    /** Picks the 256-bit path when the processor test allows it (a system call on some machines: build
        it once, off the audio thread). */
    ReflectionDirections() noexcept;

    void compute(const Reflection* list, int count, const Vector3& listenerPosition, const QLQuat& rotation,
                 Aed* out) const noexcept;

    /** Keeps to the 128-bit path (for tests on machines that have AVX2). */
    void forceNarrow() noexcept { wide = false; }

  private:
    bool wide;
};

namespace directions
{

void computeSse(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation,
                Aed* out) noexcept;
void computeAvx(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation,
                Aed* out) noexcept;

} // namespace directions

} // namespace QLN
