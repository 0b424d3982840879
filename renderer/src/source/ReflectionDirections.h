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
    /** The same gains written straight into out[0 .. kCount - 1]. */
    static void write(const AmbixDirection& unit, float* out) noexcept;
};

// Inline: the room's hand-over computes them for every reflection whose direction changed.
inline void AmbixGains::write(const AmbixDirection& unit, float* out) noexcept
{
    const float x = unit.x, y = unit.y, z = unit.z;
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xxMinusYy = xx - yy;
    const float fiveZzMinusOne = 5.0f * zz - 1.0f;
    // Second order: sqrt(3) xy, sqrt(3) yz, (3z^2 - 1) / 2, sqrt(3) xz, sqrt(3) / 2 (x^2 - y^2). Third
    // order: sqrt(5/8) y (3x^2 - y^2), sqrt(15) xyz, sqrt(3/8) y (5z^2 - 1), z (5z^2 - 3) / 2,
    // sqrt(3/8) x (5z^2 - 1), sqrt(15) / 2 z (x^2 - y^2), sqrt(5/8) x (x^2 - 3y^2).
    constexpr float kSqrt3 = 1.7320508075688772f;
    constexpr float kHalfSqrt3 = 0.8660254037844386f;
    constexpr float kSqrt15 = 3.872983346207417f;
    constexpr float kHalfSqrt15 = 1.9364916731037085f;
    constexpr float kSqrtFiveEighths = 0.7905694150420949f;
    constexpr float kSqrtThreeEighths = 0.6123724356957945f;
    out[0] = 1.0f;
    out[1] = y;
    out[2] = z;
    out[3] = x;
    out[4] = kSqrt3 * (x * y);
    out[5] = kSqrt3 * (y * z);
    out[6] = 1.5f * zz - 0.5f;
    out[7] = kSqrt3 * (x * z);
    out[8] = kHalfSqrt3 * xxMinusYy;
    out[9] = kSqrtFiveEighths * (y * (3.0f * xx - yy));
    out[10] = kSqrt15 * (x * y * z);
    out[11] = kSqrtThreeEighths * (y * fiveZzMinusOne);
    out[12] = z * (2.5f * zz - 1.5f);
    out[13] = kSqrtThreeEighths * (x * fiveZzMinusOne);
    out[14] = kHalfSqrt15 * (z * xxMinusYy);
    out[15] = kSqrtFiveEighths * (x * (xx - 3.0f * yy));
}

inline AmbixGains AmbixGains::of(const AmbixDirection& unit) noexcept
{
    AmbixGains g;
    write(unit, g.acn);
    return g;
}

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
    /** The distances and unit vectors alone (out[i].azimuth and elevation are 0), for callers that take
        the angles only of the few directions whose unit vector is not meaningful. */
    void computeUnit(const Reflection* list, int count, const Vector3& listenerPosition,
                     const QLQuat& rotation, Aed* out, AmbixDirection* unit) const noexcept;
    /** What the ambiX output needs of each record: its distance, as compute() gives it, into distance[i],
        and the ambiX gains of its unit vector, as AmbixGains::write() gives them for computeUnit()'s unit
        vector bit for bit, into gainRows[acn][i]. The distances and each row must hold count rounded up to
        whole groups of kLanes (the places past count receive harmless values). */
    void computeGains(const Reflection* list, int count, const Vector3& listenerPosition,
                      const QLQuat& rotation, float* distance, float* const* gainRows) const noexcept;

    /** The most records computed side by side: gain rows are written in whole groups of this many. */
    static constexpr int kLanes = 8;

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
                AmbixDirection* unit, bool angles, float* const* gainRows = nullptr,
                float* distances = nullptr) noexcept;
void computeAvx(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
                AmbixDirection* unit, bool angles, float* const* gainRows = nullptr,
                float* distances = nullptr) noexcept;

} // namespace directions

} // namespace QLN
