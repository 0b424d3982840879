#pragma once

#include <cmath>

namespace QLN
{

/** Three floats x, y, z: a position, a direction or, at the listener, Euler angles (x pitch, y yaw,
    z roll). The world frame has x to the right, y up and z forward. */
struct Vector3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vector3& operator+=(const Vector3& o) noexcept
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }

    Vector3& operator-=(const Vector3& o) noexcept
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
};

/** True when every component is a finite number. */
inline bool isFinite(const Vector3& v) noexcept
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline Vector3 operator+(const Vector3& a, const Vector3& b) noexcept
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) noexcept
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator-(const Vector3& a) noexcept
{
    return {-a.x, -a.y, -a.z};
}
inline Vector3 operator*(const Vector3& a, float s) noexcept
{
    return {a.x * s, a.y * s, a.z * s};
}
inline Vector3 operator*(float s, const Vector3& a) noexcept
{
    return {s * a.x, s * a.y, s * a.z};
}

inline bool operator==(const Vector3& a, const Vector3& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Vector3& a, const Vector3& b) noexcept
{
    return !(a == b);
}

inline float dot(const Vector3& a, const Vector3& b) noexcept
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/** a x b = (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x). */
inline Vector3 cross(const Vector3& a, const Vector3& b) noexcept
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(const Vector3& a) noexcept
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

} // namespace QLN
