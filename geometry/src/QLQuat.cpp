/*
 * Converts rotations between Euler angles, matrices and quaternions, turns vectors with them, and
 * maps positions to and from polar coordinates around a listener. The functions keep no state, so
 * they can be called in any order. The quaternion side works in radians, the polar side in
 * degrees. A world position becomes polar by taking the offset from the listener, undoing the
 * listener's rotation and reading the angles off the result. Most formulas assume a unit
 * quaternion, which unitRotation provides for values from outside.
 */
#include "geometry/QLQuat.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

constexpr float kHalfPi = static_cast<float>(1.5707963267948966);           // pi / 2 rounded to float
constexpr float kRadiansToDegrees = static_cast<float>(57.295779513082321); // 180 / pi

} // namespace

QLQuat QLQuat::fromEuler(float pitch, float yaw, float roll) noexcept
{
    const float cp = std::cos(pitch * 0.5f);
    const float sp = std::sin(pitch * 0.5f);
    const float cy = std::cos(yaw * 0.5f);
    const float sy = std::sin(yaw * 0.5f);
    const float cr = std::cos(roll * 0.5f);
    const float sr = std::sin(roll * 0.5f);

    QLQuat q;
    // These are the products of qy * qx * qz multiplied out. A yaw of pi/2 alone leaves sy = cy =
    // 0.7071 and gives (0, 0.7071, 0, 0.7071).
    q.w = cy * cp * cr + sy * sp * sr;
    q.x = cy * sp * cr + sy * cp * sr;
    q.y = sy * cp * cr - cy * sp * sr;
    q.z = cy * cp * sr - sy * sp * cr;
    return q;
}

Vector3 QLQuat::toEuler(const QLQuat& q) noexcept
{
    // For a unit quaternion this is sin(pitch) / 2.
    const float t = q.x * q.w - q.y * q.z;

    // 0.5 - s is formed in double and rounded once to float.
    const auto halfMinus = [](float s) { return static_cast<float>(0.5 - static_cast<double>(s)); };

    Vector3 e;
    // 0.49 corresponds to a pitch of about 78.5 degrees. The branch also keeps the argument of
    // asin below within +-0.98, so rounding can't push it past 1 and give NaN.
    if (std::fabs(t) > 0.49f)
    {
        const float sign = t > 0.0f ? 1.0f : -1.0f;
        e.x = sign * kHalfPi;
        e.y = sign * (2.0f * std::atan2(q.y, q.w));
    }
    else
    {
        e.x = std::asin(2.0f * t);
        // The arguments are sin(yaw) cos(pitch) / 2 and cos(yaw) cos(pitch) / 2; the common factor
        // is positive here and drops out of atan2.
        e.y = std::atan2(q.x * q.z + q.y * q.w, halfMinus(q.x * q.x + q.y * q.y));
    }
    e.z = std::atan2(q.x * q.y + q.z * q.w, halfMinus(q.x * q.x + q.z * q.z));
    return e;
}

QLQuat QLQuat::fromRotationMatrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                                  float m21, float m22) noexcept
{
    const double a00 = m00, a01 = m01, a02 = m02;
    const double a10 = m10, a11 = m11, a12 = m12;
    const double a20 = m20, a21 = m21, a22 = m22;
    // Rounding can leave a sum slightly below zero where the component is 0; without the max, sqrt
    // would return NaN.
    const auto half = [](double s) { return std::sqrt(std::max(0.0, s)) / 2.0; };

    QLQuat q;
    q.w = static_cast<float>(half(1.0 + a00 + a11 + a22));
    // The diagonal gives only magnitudes. Since a21 - a12 equals 4 w x and w is taken as
    // non-negative, the difference carries the sign of x; y and z follow the same way. A quarter
    // turn about x has a00 = 1, a21 = 1, a12 = -1, hence w = x = sqrt(2) / 2.
    q.x = static_cast<float>(std::copysign(half(1.0 + a00 - a11 - a22), a21 - a12));
    q.y = static_cast<float>(std::copysign(half(1.0 - a00 + a11 - a22), a02 - a20));
    q.z = static_cast<float>(std::copysign(half(1.0 - a00 - a11 + a22), a10 - a01));
    return q;
}

QLQuat QLQuat::lookRotation(const Vector3& forward, const Vector3& up) noexcept
{
    const Vector3& f = forward;
    const Vector3& u = up;
    // The order matters: y cross z is +x, while the reverse would point left and make the matrix a
    // reflection.
    const Vector3 r = cross(u, f);
    return fromRotationMatrix(r.x, u.x, f.x, r.y, u.y, f.y, r.z, u.z, f.z);
}

QLQuat operator*(const QLQuat& a, const QLQuat& b) noexcept
{
    QLQuat q;
    q.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    q.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    q.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    q.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    return q;
}

Vector3 QLQuat::rotate(const Vector3& v) const noexcept
{
    // The conjugate is the inverse only at unit length; otherwise the result is scaled by the
    // squared length.
    const QLQuat r = (*this * QLQuat{v.x, v.y, v.z, 0.0f}) * conjugate();
    return {r.x, r.y, r.z};
}

Vector3 QLQuat::forward() const noexcept
{
    // The third column of toRotationMatrix. Off unit length it differs from rotate: (0, 0, 0, 2)
    // gives (0, 0, 1) here, but rotate turns +z into (0, 0, 4).
    return {2.0f * (w * y + z * x), 2.0f * (z * y - w * x), 1.0f - 2.0f * (y * y + x * x)};
}

Vector3 QLQuat::up() const noexcept
{
    return {2.0f * (y * x - w * z), 1.0f - 2.0f * (z * z + x * x), 2.0f * (z * y + w * x)};
}

std::array<float, 9> QLQuat::toRotationMatrix() const noexcept
{
    return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z),        2.0f * (x * z + w * y),
            2.0f * (x * y + w * z),        1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x),
            2.0f * (x * z - w * y),        2.0f * (y * z + w * x),        1.0f - 2.0f * (x * x + y * y)};
}

std::optional<QLQuat> unitRotation(const QLQuat& q) noexcept
{
    // In double, the squares of finite floats neither overflow nor vanish, so very large and very
    // small quaternions can still be scaled.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double squared = x * x + y * y + z * z + w * w;
    // Written as a negated comparison so that NaN is refused along with zero.
    if (!(squared > 0.0) || !std::isfinite(squared))
        return std::nullopt;
    // A few float roundings away from unit length: keep the value exactly as given.
    if (std::fabs(squared - 1.0) <= 1e-6)
        return q;
    const double inverse = 1.0 / std::sqrt(squared);
    return QLQuat{static_cast<float>(x * inverse), static_cast<float>(y * inverse),
                  static_cast<float>(z * inverse), static_cast<float>(w * inverse)};
}

Aed directionToAed(const Vector3& d) noexcept
{
    Aed a;
    a.azimuth = std::atan2(d.x, d.z) * kRadiansToDegrees;
    // atan2 gives -180 for a direction straight behind with a negative zero x; the range is (-180, 180].
    if (a.azimuth <= -180.0f)
        a.azimuth = 180.0f;
    // The root is never negative, which keeps the elevation within +-90 degrees.
    a.elevation = std::atan2(d.y, std::sqrt(d.z * d.z + d.x * d.x)) * kRadiansToDegrees;
    a.distance = length(d);
    return a;
}

Aed relativePolarPosition(const Vector3& source, const Vector3& listenerPosition,
                          const QLQuat& listenerRotation) noexcept
{
    // For a listener turned 90 degrees right, a source at offset (0, 0, 1) becomes (-1, 0, 0),
    // azimuth -90.
    return directionToAed(listenerRotation.conjugate().rotate(source - listenerPosition));
}

Vector3 positionFromPolar(const Aed& polar, const Vector3& centre) noexcept
{
    // Angles are clamped, not wrapped: 270 becomes 180, behind, and not -90, left.
    const float a = std::clamp(polar.azimuth, -180.0f, 180.0f) * kDegreesToRadians;
    const float e = std::clamp(polar.elevation, -90.0f, 90.0f) * kDegreesToRadians;
    // The minimum keeps a direction recoverable around a centre at the origin; added to a
    // coordinate of 1, 1e-8 is lost in float rounding.
    const float r = std::max(polar.distance, 1e-8f);
    const float ce = std::cos(e);
    return {centre.x + r * (std::sin(a) * ce), centre.y + r * std::sin(e), centre.z + r * (std::cos(a) * ce)};
}

} // namespace QLN
