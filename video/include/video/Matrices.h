#pragma once

// The small single-precision matrix and quaternion library of the 3D views. Matrices are stored column by
// column (m[c][r] is column c, row r), as OpenGL takes them without transposition. Angles are in degrees
// unless a name says radians.

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"

namespace QLN
{

/** Degrees per radian. */
inline constexpr float kRadiansToDegrees = 57.29578f;

/** A point or direction of the scene: the shared vector type. Vertex lists are handed to OpenGL as packed
    float triples. */
using Vec3 = Vector3;
static_assert(sizeof(Vec3) == 3 * sizeof(float), "vertex lists are packed float triples");

struct Vec4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

/** A texture coordinate. */
struct TexCoord
{
    float u = 0.0f;
    float v = 0.0f;
};

/** 3 x 3, column-major: m[c][r]. */
struct Mat3
{
    float m[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};

/** 4 x 4, column-major: m[c][r]; the sixteen floats are contiguous. Identity by default. */
struct Mat4
{
    float m[4][4] = {{1.0f, 0.0f, 0.0f, 0.0f},
                     {0.0f, 1.0f, 0.0f, 0.0f},
                     {0.0f, 0.0f, 1.0f, 0.0f},
                     {0.0f, 0.0f, 0.0f, 1.0f}};

    const float* data() const noexcept { return &m[0][0]; }
};

/** a x b: column c of the result is a applied to column c of b. */
Mat4 mat4Multiply(const Mat4& a, const Mat4& b) noexcept;
/** m x v. */
Vec4 mat4MultiplyVec4(const Mat4& m, const Vec4& v) noexcept;
Mat4 mat4MultiplyScalar(const Mat4& m, float s) noexcept;
/** The inverse by cofactors over the determinant; a singular matrix gives non-finite elements. */
Mat4 mat4Inverse(const Mat4& m) noexcept;
/** m with column 3 replaced by m[0] v.x + m[1] v.y + m[2] v.z + m[3]. */
Mat4 mat4Translate(const Mat4& m, const Vec3& v) noexcept;
/** m with columns 0 to 2 multiplied by v.x, v.y, v.z. */
Mat4 mat4Scale(const Mat4& m, const Vec3& v) noexcept;
/** The identity with m3 as its upper-left block. */
Mat4 mat4FromMat3(const Mat3& m3) noexcept;
/** Right-handed perspective with clip depth in [-1, 1]. */
Mat4 perspectiveMatrix(float fovYRadians, float aspect, float nearPlane, float farPlane) noexcept;
/** The view matrix of an eye at `eye` looking at `centre`. */
Mat4 lookAtMatrix(const Vec3& eye, const Vec3& centre, const Vec3& up) noexcept;

/** a b (Hamilton product). */
QLQuat quatMultiply(const QLQuat& a, const QLQuat& b) noexcept;
Mat3 quatToMat3(const QLQuat& q) noexcept;
/** The rotation of a rotation matrix (the largest of w, x, y, z is computed first). */
QLQuat quatFromMat3(const Mat3& m) noexcept;
/** Rotation by the Euler angles (x, y, z) in radians. */
QLQuat quatFromEulerRadians(const Vec3& angles) noexcept;

/** Azimuth atan2(z, x) - 90 degrees (wrapped above -180), elevation and length of a direction. */
Aed vectorToAed(const Vec3& v) noexcept;

/** The direction seen at a window point: screen is (x, y from the top, depth in [0, 1]); viewport is
    (x0, y0, width, height). */
Aed screenToDirection(const Vec3& screen, const Mat4& modelView, const Mat4& projection,
                      const float viewport[4]) noexcept;

/** The window point (whole pixels, y from the top) and depth in [0, 1] of a direction at a radius. */
Vec3 directionToScreen(const Aed& aed, float radius, const Mat4& mvp, float width, float height) noexcept;

} // namespace QLN
