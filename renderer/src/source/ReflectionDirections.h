#pragma once

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "source/Reflection.h"

namespace QLN
{

/** The real spherical harmonics of one direction up to third order, in ACN order with SN3D
    normalisation and no Condon-Shortley phase, in the ambiX frame (X ahead, Y to the left, Z up): the
    ambiX encoding gains of a point source in that direction. */
struct AmbixGains
{
    static constexpr int kCount = 16;
    float acn[kCount];
};

/** relativePolarPosition() of the image source of each record of a list, several at a time: out[i] is
    relativePolarPosition(list[i].position, listenerPosition, rotation), bit for bit. */
class ReflectionDirections
{
  public:
    /** Picks the 256-bit path when the processor test allows it (a system call on some machines: build
        it once, off the audio thread). */
    ReflectionDirections() noexcept;

    /** With gains given, gains[i] also receives the ambiX gains of the direction of out[i], computed
        from the image source's offset divided by its distance (no trigonometric functions). They are
        meaningful where out[i].distance is finite and in [kGainsMinDistance, kGainsMaxDistance]: beyond
        that range the offset's squares may lose their precision, and the gains must come from the
        angles. */
    void compute(const Reflection* list, int count, const Vector3& listenerPosition, const QLQuat& rotation,
                 Aed* out, AmbixGains* gains = nullptr) const noexcept;

    static constexpr float kGainsMinDistance = 1e-15f;
    static constexpr float kGainsMaxDistance = 1e15f;

    /** Keeps to the 128-bit path (for tests on machines that have AVX2). */
    void forceNarrow() noexcept { wide = false; }

  private:
    bool wide;
};

namespace directions
{

void computeSse(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
                AmbixGains* gains) noexcept;
void computeAvx(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
                AmbixGains* gains) noexcept;

} // namespace directions

} // namespace QLN
