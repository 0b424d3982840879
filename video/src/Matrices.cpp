/*
 * Matrix, quaternion and direction maths for the renderer. Matrices are stored by column,
 * m[column][row], and multiply column vectors, so in a product the right-hand factor acts first.
 * Several functions fill in only some entries and rely on a new Mat4 being the identity.
 * Directions use degrees, with azimuth 0 along +z, azimuth 90 along -x and positive elevation
 * towards +y. screenToDirection() and directionToScreen() share these conventions, so a change to
 * one needs the same change in the other.
 */
#include "video/Matrices.h"

#include <cmath>

namespace QLN
{

namespace
{
// Differences, cross and dot products are the shared vector type's.
Vec3 normalise(const Vec3& v) noexcept
{
    // The vector must have a length: a zero vector divides 0 by 0 and gives NaN components.
    const float length = std::sqrt(dot(v, v));
    return {v.x / length, v.y / length, v.z / length};
}
} // namespace

// Each entry is a row of a times a column of b, so the result applies b first and then a. With a
// moving x by 5 and b scaling by 2, x = 1 becomes 2 and then 7.
Mat4 mat4Multiply(const Mat4& a, const Mat4& b) noexcept
{
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[c][row] = a.m[0][row] * b.m[c][0] + a.m[1][row] * b.m[c][1] + a.m[2][row] * b.m[c][2] +
                          a.m[3][row] * b.m[c][3];
    return r;
}

Vec4 mat4MultiplyVec4(const Mat4& m, const Vec4& v) noexcept
{
    float r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = m.m[0][row] * v.x + m.m[1][row] * v.y + m.m[2][row] * v.z + m.m[3][row] * v.w;
    return {r[0], r[1], r[2], r[3]};
}

Mat4 mat4MultiplyScalar(const Mat4& m, float s) noexcept
{
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[c][row] = m.m[c][row] * s;
    return r;
}

// The matrix must be invertible, because a determinant of 0 turns the final divisions into
// infinities or NaN.
Mat4 mat4Inverse(const Mat4& matrix) noexcept
{
    // Cofactor expansion on the flat array (the same formula serves either storage order).
    const float* m = matrix.data();
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // The cofactors are already stored transposed, so those belonging to m[0] to m[3] sit four
    // apart in inv. For a scale by 2 in x, y and z, inv[0] is 4 and det is 8, which gives the
    // expected 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    Mat4 r;
    float* out = &r.m[0][0];
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] / det;
    return r;
}

// Equals m times a translation, so v is measured along m's own axes and only the last column
// changes. If m scales by 2, v.x = 3 moves x by 6.
Mat4 mat4Translate(const Mat4& m, const Vec3& v) noexcept
{
    Mat4 r = m;
    for (int row = 0; row < 4; ++row)
        r.m[3][row] = m.m[0][row] * v.x + m.m[1][row] * v.y + m.m[2][row] * v.z + m.m[3][row];
    return r;
}

// Equals m times a scale. The last column is left alone, so the position held in m is not scaled.
Mat4 mat4Scale(const Mat4& m, const Vec3& v) noexcept
{
    Mat4 r = m;
    const float s[3] = {v.x, v.y, v.z};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[c][row] = m.m[c][row] * s[c];
    return r;
}

// The last row and column keep their identity values, so the result rotates without moving.
Mat4 mat4FromMat3(const Mat3& m3) noexcept
{
    Mat4 r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[c][row] = m3.m[c][row];
    return r;
}

// Maps view depth to -1 at the near plane and 1 at the far plane once divided by w, which becomes
// -z. With near 1 and far 3, m[2][2] is -2 and m[3][2] is -3: z = -1 gives -1 / 1, and z = -3
// gives 3 / 3. The two planes must differ and aspect must not be 0.
Mat4 perspectiveMatrix(float fovYRadians, float aspect, float nearPlane, float farPlane) noexcept
{
    const float t = std::tan(fovYRadians / 2.0f);
    Mat4 r;
    // The identity's 1 in m[3][3] has to go, or it would be added to w and spoil the perspective
    // division.
    for (auto& column : r.m)
        for (float& e : column)
            e = 0.0f;
    r.m[0][0] = 1.0f / (aspect * t);
    r.m[1][1] = 1.0f / t;
    r.m[2][2] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    r.m[2][3] = -1.0f;
    r.m[3][2] = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    return r;
}

// The rows become the camera's right, up and backward axes, so the camera looks along -z, and the
// last column brings eye to the origin. eye must differ from centre, and up must not be parallel
// to the view direction, or normalise() gets a zero vector.
Mat4 lookAtMatrix(const Vec3& eye, const Vec3& centre, const Vec3& up) noexcept
{
    const Vec3 f = normalise(centre - eye);
    const Vec3 s = normalise(cross(f, up));
    // Needs no normalising, since s and f are perpendicular unit vectors.
    const Vec3 u = cross(s, f);
    Mat4 r;
    r.m[0][0] = s.x;
    r.m[1][0] = s.y;
    r.m[2][0] = s.z;
    r.m[0][1] = u.x;
    r.m[1][1] = u.y;
    r.m[2][1] = u.z;
    r.m[0][2] = -f.x;
    r.m[1][2] = -f.y;
    r.m[2][2] = -f.z;
    r.m[3][0] = -dot(s, eye);
    r.m[3][1] = -dot(u, eye);
    r.m[3][2] = dot(f, eye);
    return r;
}

// The product rotates by b first and then by a, the same order as mat4Multiply(), so swapping the
// arguments changes the result.
QLQuat quatMultiply(const QLQuat& a, const QLQuat& b) noexcept
{
    QLQuat r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    r.z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    return r;
}

// Expects a unit quaternion; with another length the result is not a pure rotation. For 90 degrees
// about y, w and y are both 0.7071, so m[2][0] is 1 and the z axis turns onto +x.
Mat3 quatToMat3(const QLQuat& q) noexcept
{
    Mat3 r;
    r.m[0][0] = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
    r.m[0][1] = 2.0f * (q.x * q.y + q.w * q.z);
    r.m[0][2] = 2.0f * (q.x * q.z - q.w * q.y);
    r.m[1][0] = 2.0f * (q.x * q.y - q.w * q.z);
    r.m[1][1] = 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
    r.m[1][2] = 2.0f * (q.y * q.z + q.w * q.x);
    r.m[2][0] = 2.0f * (q.x * q.z + q.w * q.y);
    r.m[2][1] = 2.0f * (q.y * q.z - q.w * q.x);
    r.m[2][2] = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    return r;
}

QLQuat quatFromMat3(const Mat3& mat) noexcept
{
    const auto& m = mat.m;
    // For a rotation matrix these are 4c * c - 1 for c = w, x, y and z. Taking the largest keeps b
    // at 0.5 or more, so the division below never nears 0. The identity gives 3, -1, -1, -1, hence
    // w = 1.
    const float candidates[4] = {m[0][0] + m[1][1] + m[2][2], m[0][0] - m[1][1] - m[2][2],
                                 m[1][1] - m[0][0] - m[2][2], m[2][2] - m[0][0] - m[1][1]};
    int largest = 0;
    for (int i = 1; i < 4; ++i)
        if (candidates[i] > candidates[largest])
            largest = i;
    const float b = std::sqrt(candidates[largest] + 1.0f) * 0.5f;
    // Each sum or difference below is 4 * b times the wanted component, which k divides out. The
    // chosen component comes out positive, so a quaternion may return negated, which is the same
    // rotation.
    const float k = 0.25f / b;
    QLQuat q;
    switch (largest)
    {
    case 0:
        q.w = b;
        q.x = (m[1][2] - m[2][1]) * k;
        q.y = (m[2][0] - m[0][2]) * k;
        q.z = (m[0][1] - m[1][0]) * k;
        break;
    case 1:
        q.x = b;
        q.w = (m[1][2] - m[2][1]) * k;
        q.y = (m[0][1] + m[1][0]) * k;
        q.z = (m[2][0] + m[0][2]) * k;
        break;
    case 2:
        q.y = b;
        q.w = (m[2][0] - m[0][2]) * k;
        q.x = (m[0][1] + m[1][0]) * k;
        q.z = (m[1][2] + m[2][1]) * k;
        break;
    default:
        q.z = b;
        q.w = (m[0][1] - m[1][0]) * k;
        q.x = (m[2][0] + m[0][2]) * k;
        q.y = (m[1][2] + m[2][1]) * k;
        break;
    }
    return q;
}

// Combines half-angle rotations about the fixed axes, x first, then y, then z.
QLQuat quatFromEulerRadians(const Vec3& a) noexcept
{
    const float cx = std::cos(a.x * 0.5f), sx = std::sin(a.x * 0.5f);
    const float cy = std::cos(a.y * 0.5f), sy = std::sin(a.y * 0.5f);
    const float cz = std::cos(a.z * 0.5f), sz = std::sin(a.z * 0.5f);
    QLQuat q;
    q.w = cx * cy * cz + sx * sy * sz;
    q.x = sx * cy * cz - cx * sy * sz;
    q.y = cx * sy * cz + sx * cy * sz;
    q.z = cx * cy * sz - sx * sy * cz;
    return q;
}

Aed vectorToAed(const Vec3& v) noexcept
{
    Aed r;
    // Subtracting 90 puts azimuth 0 on +z but allows values down to -270, hence the wrap. For x =
    // -1, z = -1, atan2 gives -135, which becomes -225 and then 135.
    r.azimuth = std::atan2(v.z, v.x) * kRadiansToDegrees - 90.0f;
    if (r.azimuth < -180.0f)
        r.azimuth += 360.0f;
    r.elevation = std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z)) * kRadiansToDegrees;
    r.distance = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return r;
}

Aed screenToDirection(const Vec3& screen, const Mat4& modelView, const Mat4& projection,
                      const float viewport[4]) noexcept
{
    // Takes pixels to -1..1 and flips y, because screen y grows downwards. In a 200 by 100
    // viewport at the origin, pixel (150, 25) becomes (0.5, 0.5).
    const Vec4 n{(screen.x - viewport[0]) / viewport[2] * 2.0f - 1.0f,
                 ((viewport[3] - screen.y) - viewport[1]) / viewport[3] * 2.0f - 1.0f, screen.z * 2.0f - 1.0f,
                 1.0f};
    const Vec4 p = mat4MultiplyVec4(mat4Inverse(mat4Multiply(projection, modelView)), n);
    // The direction is taken from the origin of model space, not from the camera.
    return vectorToAed({p.x / p.w, p.y / p.w, p.z / p.w});
}

Vec3 directionToScreen(const Aed& aed, float radius, const Mat4& mvp, float width, float height) noexcept
{
    // Adding 90 undoes the offset in vectorToAed().
    const float a = (aed.azimuth + 90.0f) * kDegreesToRadians;
    const float e = aed.elevation * kDegreesToRadians;
    const Vec4 point{radius * std::cos(a) * std::cos(e), radius * std::sin(e),
                     radius * std::sin(a) * std::cos(e), 1.0f};
    const Vec4 c = mat4MultiplyVec4(mvp, point);
    Vec3 r;
    // int() drops the fraction, so x and y are whole pixels. z stays a depth that is 0 at the near
    // plane and 1 at the far plane, the form screenToDirection() takes.
    r.x = float(int((c.x / c.w + 1.0f) * width * 0.5f));
    r.y = float(int(height - (c.y / c.w + 1.0f) * height * 0.5f));
    r.z = (c.z / c.w + 1.0f) * 0.5f;
    return r;
}

} // namespace QLN
