#pragma once

#include "geometry/Vector3.h"

#include <array>
#include <optional>

namespace QLN
{

/** Degrees to radians (pi / 180 as a float); the listener and the plug-in interfaces take degrees. */
inline constexpr float kDegreesToRadians = 0.017453292f;

/** Azimuth and elevation in degrees and a distance. Azimuth is 0 straight ahead and positive to the
    right, elevation positive upwards. */
struct Aed
{
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float distance = 0.0f;
};

/** Orientation quaternion, scalar part last. The default value is the identity. None of the
    functions below normalises its inputs. */
struct QLQuat
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    /** The rotation qy * qx * qz: about y by yaw, about x by pitch, about z by roll (radians). */
    static QLQuat fromEuler(float pitch, float yaw, float roll) noexcept;

    /** (pitch, yaw, roll) in radians as (x, y, z). Where |x w - y z| > 0.49 the pitch is taken as
        +-pi/2 and the yaw as +-2 atan2(y, w), with the sign of x w - y z. */
    static Vector3 toEuler(const QLQuat& q) noexcept;

    /** The rotation of a row-major 3 x 3 matrix (first index the row), computed in double. */
    static QLQuat fromRotationMatrix(float m00, float m01, float m02, float m10, float m11, float m12,
                                     float m20, float m21, float m22) noexcept;

    /** The rotation whose matrix has the columns up x forward, up and forward, taken as given
        (neither normalised nor made orthogonal). */
    static QLQuat lookRotation(const Vector3& forward, const Vector3& up) noexcept;

    QLQuat conjugate() const noexcept { return {-x, -y, -z, w}; }

    /** The vector part of q * (v, 0) * conjugate(q). */
    Vector3 rotate(const Vector3& v) const noexcept;

    /** The rotated +z axis. */
    Vector3 forward() const noexcept;

    /** The rotated +y axis. */
    Vector3 up() const noexcept;

    /** Row-major m00, m01, m02, m10, ... m22; its columns are the rotated +x, +y and +z axes. */
    std::array<float, 9> toRotationMatrix() const noexcept;
};

/** Hamilton product: the rotation b followed by a. */
QLQuat operator*(const QLQuat& a, const QLQuat& b) noexcept;

inline bool operator==(const QLQuat& a, const QLQuat& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const QLQuat& a, const QLQuat& b) noexcept
{
    return !(a == b);
}

/** The rotation of an orientation that comes from outside the engine (a setter, the network) as a unit
    quaternion: a finite q of any other length is divided by its length (taken in double precision), one
    already of unit length within float rounding is returned as given, and a zero or non-finite q gives no
    value, so that the caller keeps its last orientation. */
std::optional<QLQuat> unitRotation(const QLQuat& q) noexcept;

/** Azimuth atan2(x, z) in (-180, 180], elevation atan2(y, sqrt(z*z + x*x)) in [-90, 90] (degrees),
    and the length of a direction given in a listener's frame. */
Aed directionToAed(const Vector3& direction) noexcept;

/** Where a source at `source` lies for a listener at `listenerPosition` turned by
    `listenerRotation`. */
Aed relativePolarPosition(const Vector3& source, const Vector3& listenerPosition,
                          const QLQuat& listenerRotation) noexcept;

/** centre + r (sin a cos e, sin e, cos a cos e), with the azimuth clamped to [-180, 180], the
    elevation to [-90, 90] and the distance to at least 1e-8. No orientation is applied. */
Vector3 positionFromPolar(const Aed& polar, const Vector3& centre) noexcept;

} // namespace QLN
