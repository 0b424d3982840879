#include "source/ReflectionDirections.h"

#include "dsp/DspOps.h"

namespace QLN
{

ReflectionDirections::ReflectionDirections() noexcept : wide(DspOps::hasAvx2() != 0) {}

void ReflectionDirections::compute(const Reflection* list, int count, const Vector3& listenerPosition,
                                   const QLQuat& rotation, Aed* out, AmbixDirection* unit) const noexcept
{
    if (list == nullptr || count <= 0)
        return;
    if (wide)
        directions::computeAvx(list, count, listenerPosition, rotation, out, unit);
    else
        directions::computeSse(list, count, listenerPosition, rotation, out, unit);
}

AmbixGains AmbixGains::of(const AmbixDirection& unit) noexcept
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
    return {{1.0f, y, z, x, kSqrt3 * (x * y), kSqrt3 * (y * z), 1.5f * zz - 0.5f, kSqrt3 * (x * z),
             kHalfSqrt3 * xxMinusYy, kSqrtFiveEighths * (y * (3.0f * xx - yy)), kSqrt15 * (x * y * z),
             kSqrtThreeEighths * (y * fiveZzMinusOne), z * (2.5f * zz - 1.5f),
             kSqrtThreeEighths * (x * fiveZzMinusOne), kHalfSqrt15 * (z * xxMinusYy),
             kSqrtFiveEighths * (x * (xx - 3.0f * yy))}};
}

} // namespace QLN
