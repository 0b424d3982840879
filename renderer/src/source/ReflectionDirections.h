#pragma once

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "source/Reflection.h"

namespace QLN
{

/** A direction as a unit vector in the ambiX frame: X ahead, Y to the left, Z up. */
struct AmbixDirection
{
    float x;
    float y;
    float z;
};

/** The real spherical harmonics of one direction up to third order, in ACN order with SN3D
    normalisation and no Condon-Shortley phase: the ambiX encoding gains of a point source in that
    direction. */
struct AmbixGains
{
    static constexpr int kCount = 16;
    float acn[kCount];

    /** The gains of a unit vector, as polynomials in its coordinates (no trigonometric functions). */
    static AmbixGains of(const AmbixDirection& unit) noexcept;
};

/** relativePolarPosition() of the image source of each record of a list, several at a time: out[i] is
    relativePolarPosition(list[i].position, listenerPosition, rotation), bit for bit. */
class ReflectionDirections
{
  public:
    /** Picks the 256-bit path when the processor test allows it (a system call on some machines: build
        it once, off the audio thread). */
    ReflectionDirections() noexcept;

    /** With unit given, unit[i] also receives the direction of out[i] as the image source's offset
        divided by its distance, in the ambiX frame. It is meaningful where out[i].distance is finite and
        in [kUnitMinDistance, kUnitMaxDistance]: beyond that range the offset's squares may lose their
        precision, and a direction must come from the angles. */
    void compute(const Reflection* list, int count, const Vector3& listenerPosition, const QLQuat& rotation,
                 Aed* out, AmbixDirection* unit = nullptr) const noexcept;

    static constexpr float kUnitMinDistance = 1e-15f;
    static constexpr float kUnitMaxDistance = 1e15f;

    /** Keeps to the 128-bit path (for tests on machines that have AVX2). */
    void forceNarrow() noexcept { wide = false; }

  private:
    bool wide;
};

namespace directions
{

void computeSse(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
                AmbixDirection* unit) noexcept;
void computeAvx(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
                AmbixDirection* unit) noexcept;

} // namespace directions

} // namespace QLN
