// The matrix and quaternion library against double-precision closed forms and, where it is installed,
// numpy.
#include "video/Matrices.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

using namespace QLN;

namespace
{
constexpr double kPi = 3.14159265358979323846;
using D4 = std::array<std::array<double, 4>, 4>; // [row][column]

// Mat4 is indexed column first, so the indices swap here and the expected tables can be written
// row by row as on paper.
double at(const Mat4& m, int row, int column)
{
    return m.m[column][row];
}

// The tolerance is absolute and applies to each element. A mismatch does not stop the loop, so one
// run reports all the wrong elements, and the label tells which matrix they belong to.
void expectMat4(const Mat4& m, const D4& expected, double tolerance, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(at(m, r, c), expected[r][c], tolerance) << what << " row " << r << " column " << c;
}

// Counterpart of at(): takes a table in row order, swaps the indices and narrows to float, so the
// library gets the same matrix as the double-precision reference apart from rounding.
Mat4 fromRows(const D4& rows)
{
    Mat4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[c][r] = float(rows[r][c]);
    return m;
}

D4 multiplyD(const D4& a, const D4& b)
{
    // The empty braces zero the table, which the sums below need because they only add to it.
    D4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

/** The rotation matrix of a unit quaternion by Rodrigues' formula about its axis, in double ([row][col]). */
std::array<std::array<double, 3>, 3> rotationD(double x, double y, double z, double w)
{
    // For a unit quaternion n is the sine of half the angle and w its cosine, so atan2 gives the
    // half angle without the loss of accuracy acos has near zero. With w = 0 the result is a half
    // turn.
    const double n = std::sqrt(x * x + y * y + z * z);
    const double angle = 2.0 * std::atan2(n, w);
    std::array<std::array<double, 3>, 3> r{};
    // The identity has no axis, as n is 0. The x axis stands in to avoid dividing by zero, and the
    // choice does not matter because the angle is then 0, so c = 1 and s = 0.
    const double k[3] = {n > 0 ? x / n : 1.0, n > 0 ? y / n : 0.0, n > 0 ? z / n : 0.0};
    const double c = std::cos(angle), s = std::sin(angle);
    // The symmetric part of the formula: cos on the diagonal plus (1 - cos) times the product of
    // the axis components.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j];
    // The antisymmetric part, sin times the cross-product matrix of the axis, sets the sense of
    // the turn. A quarter turn about z has k = (0, 0, 1), so r[0][1] = -1 and r[1][0] = 1, which
    // carries x onto y.
    r[0][1] -= s * k[2];
    r[0][2] += s * k[1];
    r[1][0] += s * k[2];
    r[1][2] -= s * k[0];
    r[2][0] -= s * k[1];
    r[2][1] += s * k[0];
    return r;
}

/** Axis-angle quaternion in double. */
std::array<double, 4> axisQuat(int axis, double angle)
{
    // A quaternion holds half the angle: a half turn about z comes out as (0, 0, 1, 0), apart from
    // rounding.
    std::array<double, 4> q{0, 0, 0, std::cos(angle / 2)}; // x, y, z, w
    q[std::size_t(axis)] = std::sin(angle / 2);
    return q;
}

// Components are x, y, z, w, so index 3 is the scalar part. The order of the factors matters: as a
// rotation, the product applies b first and then a.
std::array<double, 4> hamilton(const std::array<double, 4>& a, const std::array<double, 4>& b)
{
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// The last row is not 0 0 0 1, so an inverse or product that took a shortcut for affine matrices
// would fail on this one.
const D4 kGeneral{
    {{2.0, -1.0, 0.5, 3.0}, {0.25, 4.0, -2.0, 1.0}, {1.5, 0.0, 3.0, -0.5}, {0.1, 0.2, -0.3, 1.0}}};
} // namespace

TEST(Matrices, PerspectiveMatchesTheClosedForm)
{
    struct Case
    {
        double fovDegrees, aspect, nearPlane, farPlane;
    };
    for (const Case& k : {Case{45, 2, 0.1, 1.1}, Case{75, 1, 0.1, 1.1}, Case{90, 16.0 / 9.0, 0.5, 100}})
    {
        // Pi / 360 turns degrees into radians and halves them in one step: 90 degrees gives tan(45
        // degrees) = 1.
        const double t = std::tan(k.fovDegrees * kPi / 360.0);
        // Only the x scale is divided by the aspect, so the angle is the vertical field of view.
        // With near 0.1 and far 1.1 the depth row is -1.2 and -0.22: z = -0.1 gives (0.12 - 0.22)
        // / 0.1 = -1, and z = -1.1 gives (1.32 - 0.22) / 1.1 = 1.
        const D4 expected{{{1 / (k.aspect * t), 0, 0, 0},
                           {0, 1 / t, 0, 0},
                           {0, 0, -(k.farPlane + k.nearPlane) / (k.farPlane - k.nearPlane),
                            -2 * k.farPlane * k.nearPlane / (k.farPlane - k.nearPlane)},
                           {0, 0, -1, 0}}};
        expectMat4(perspectiveMatrix(float(k.fovDegrees * kPi / 180.0), float(k.aspect), float(k.nearPlane),
                                     float(k.farPlane)),
                   expected, 2e-5, "perspective");
    }
}

TEST(Matrices, LookAtMapsTheEyeToTheOriginAndTheCentreDownMinusZ)
{
    // None of these eyes lies exactly on the up axis through the centre, where the sideways
    // direction would be undefined.
    const Vec3 eyes[] = {{0, 0, 5}, {3, 2, -4}, {-1, 7, 0.5f}};
    for (const Vec3& eye : eyes)
    {
        const Mat4 view = lookAtMatrix(eye, {0, 0, 0}, {0, 1, 0});
        const Vec4 e = mat4MultiplyVec4(view, {eye.x, eye.y, eye.z, 1});
        EXPECT_NEAR(e.x, 0, 1e-5);
        EXPECT_NEAR(e.y, 0, 1e-5);
        EXPECT_NEAR(e.z, 0, 1e-5);
        const double distance =
            std::sqrt(double(eye.x) * eye.x + double(eye.y) * eye.y + double(eye.z) * eye.z);
        const Vec4 c = mat4MultiplyVec4(view, {0, 0, 0, 1});
        EXPECT_NEAR(c.x, 0, 1e-5);
        EXPECT_NEAR(c.y, 0, 1e-5);
        EXPECT_NEAR(c.z, -distance, 1e-5);
        // The upper block is a rotation: its rows are orthonormal.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // The dot product of rows i and j, which should be 1 for a row with itself and 0
                // for two different rows.
                double d = 0;
                for (int k = 0; k < 3; ++k)
                    d += at(view, i, k) * at(view, j, k);
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-6);
            }
        // World up stays up on screen: the view's y row has a non-negative y component.
        EXPECT_GE(at(view, 1, 1), 0.0);
    }
}

TEST(Matrices, ProductAndInverseMatchDoublePrecision)
{
    const D4 b{{{1, 2, 0, -1}, {0, 1, 3, 2}, {4, -2, 1, 0}, {0, 0, 0, 1}}};
    expectMat4(mat4Multiply(fromRows(kGeneral), fromRows(b)), multiplyD(kGeneral, b), 1e-5, "product");

    const Mat4 inverse = mat4Inverse(fromRows(kGeneral));
    // The inverse is widened to double before it is multiplied back, so the tolerance covers the
    // error of the float inverse and not that of a float product as well.
    D4 back{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            back[r][c] = at(inverse, r, c);
    const D4 identity = multiplyD(kGeneral, back);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(identity[r][c], r == c ? 1.0 : 0.0, 1e-5);

    // A translation's inverse moves back; a perspective's inverse is known in closed form.
    const Mat4 move = mat4Inverse(mat4Translate(Mat4(), {1, -2, 3}));
    // Index 3 comes first because the translation is the last column.
    EXPECT_FLOAT_EQ(move.m[3][0], -1);
    EXPECT_FLOAT_EQ(move.m[3][1], 2);
    EXPECT_FLOAT_EQ(move.m[3][2], -3);
    // The same lens as the call below: a field of view of 45 degrees, so half of it is pi / 8. The
    // last row of the expected inverse is then -1 / 0.22 and 1.2 / 0.22, about -4.545 and 5.455.
    const double n = 0.1, f = 1.1, t = std::tan(kPi / 8), aspect = 2;
    const D4 perspectiveInverse{{{aspect * t, 0, 0, 0},
                                 {0, t, 0, 0},
                                 {0, 0, 0, -1},
                                 {0, 0, -(f - n) / (2 * f * n), (f + n) / (2 * f * n)}}};
    expectMat4(mat4Inverse(perspectiveMatrix(float(kPi / 4), 2, 0.1f, 1.1f)), perspectiveInverse, 1e-5,
               "perspective inverse");
}

TEST(Matrices, InverseMatchesNumpy)
{
    // popen starts a shell, so it can succeed even when Python is absent. The exit status from
    // pclose is what tells whether the import worked.
    FILE* probe = popen("/usr/bin/python3 -c 'import numpy' 2>/dev/null", "r");
    if (probe == nullptr || pclose(probe) != 0)
        GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
    std::ostringstream script;
    // The shell's single quotes enclose the whole script, so the Python inside must use double
    // quotes only. The comma left after the last row is legal in a Python list.
    script << "/usr/bin/python3 -c 'import numpy as n; m=n.array([";
    for (int r = 0; r < 4; ++r)
        script << "[" << kGeneral[r][0] << "," << kGeneral[r][1] << "," << kGeneral[r][2] << ","
               << kGeneral[r][3] << "],";
    // repr prints enough digits to recover the same double, and flatten lists the matrix row by
    // row, the order in which the loops below read it.
    script << "]); print(\" \".join(repr(float(v)) for v in n.linalg.inv(m).flatten()))'";
    FILE* pipe = popen(script.str().c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    D4 expected{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(std::fscanf(pipe, "%lf", &expected[r][c]), 1);
    pclose(pipe);
    expectMat4(mat4Inverse(fromRows(kGeneral)), expected, 1e-5, "numpy inverse");
}

TEST(Matrices, TranslateScaleAndFromMat3)
{
    const Mat4 m = fromRows(kGeneral);
    const Mat4 t = mat4Translate(m, {1, 2, 3});
    // The translation multiplies from the right, so the last column becomes m times (1, 2, 3, 1).
    // For row 0 that is 2 - 2 + 1.5 + 3 = 4.5.
    for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(at(t, r, 3), kGeneral[r][0] + 2 * kGeneral[r][1] + 3 * kGeneral[r][2] + kGeneral[r][3],
                    1e-5);
    const Mat4 s = mat4Scale(m, {2, -1, 0.5f});
    for (int r = 0; r < 4; ++r)
    {
        // Scaling also multiplies from the right: it stretches the first three columns and leaves
        // the translation column alone.
        EXPECT_NEAR(at(s, r, 0), 2 * kGeneral[r][0], 1e-6);
        EXPECT_NEAR(at(s, r, 1), -kGeneral[r][1], 1e-6);
        EXPECT_NEAR(at(s, r, 2), 0.5 * kGeneral[r][2], 1e-6);
        EXPECT_NEAR(at(s, r, 3), kGeneral[r][3], 1e-6);
    }
    const Mat4 half = mat4MultiplyScalar(m, 0.5f);
    EXPECT_NEAR(at(half, 1, 1), 2.0, 1e-6);
    Mat3 m3;
    // A single value off the diagonal would show a transposed copy, as it would turn up at [2][1].
    m3.m[1][2] = 7;
    const Mat4 lifted = mat4FromMat3(m3);
    EXPECT_EQ(lifted.m[1][2], 7);
    EXPECT_EQ(lifted.m[3][3], 1);
    EXPECT_EQ(lifted.m[3][1], 0);
}

TEST(Matrices, QuaternionToMatrixMatchesRodrigues)
{
    // The cases include the identity, turns about one axis, a half turn with w = 0, and a third of
    // a turn about the diagonal (four times 0.5). Some are not unit length, so the loop normalises
    // its own copy first.
    const std::array<double, 4> quats[] = {{0, 0, 0, 1},
                                           {std::sin(0.3), 0, 0, std::cos(0.3)},
                                           {0, std::sin(1.2), 0, std::cos(1.2)},
                                           {0.2, -0.4, 0.1, 0.0},
                                           {0.5, 0.5, 0.5, 0.5},
                                           {0.1, 0.7, -0.2, 0.3}};
    for (auto q : quats)
    {
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& v : q)
            v /= norm;
        const auto expected = rotationD(q[0], q[1], q[2], q[3]);
        const Mat3 m = quatToMat3({float(q[0]), float(q[1]), float(q[2]), float(q[3])});
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m.m[c][r], expected[std::size_t(r)][std::size_t(c)], 1e-6);
    }
}

TEST(Matrices, QuaternionFromMatrixRoundTripsThroughEveryBranch)
{
    // Largest candidate W (small angle), X, Y and Z (half turns about each axis, tilted a little).
    const std::array<double, 4> quats[] = {
        {0.1, 0.05, -0.02, 0.99}, {0.95, 0.2, 0.1, 0.05}, {0.1, -0.96, 0.2, 0.1}, {-0.05, 0.1, 0.97, -0.2}};
    for (auto q : quats)
    {
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double& v : q)
            v /= norm;
        const QLQuat back = quatFromMat3(quatToMat3({float(q[0]), float(q[1]), float(q[2]), float(q[3])}));
        // The same rotation: equal up to the sign of the whole quaternion.
        const double sign = (back.w * q[3] + back.x * q[0] + back.y * q[1] + back.z * q[2]) < 0 ? -1 : 1;
        EXPECT_NEAR(back.x, sign * q[0], 1e-5);
        EXPECT_NEAR(back.y, sign * q[1], 1e-5);
        EXPECT_NEAR(back.z, sign * q[2], 1e-5);
        EXPECT_NEAR(back.w, sign * q[3], 1e-5);
    }
}

TEST(Matrices, QuaternionProductAndEulerAngles)
{
    // These are only near unit length (a squared sums to about 0.9993). The Hamilton product needs
    // no unit inputs, but a quatMultiply that normalised its result would miss the tolerance.
    const std::array<double, 4> a{0.1, 0.2, 0.3, 0.927}, b{-0.4, 0.1, 0.2, 0.889};
    const auto expected = hamilton(a, b);
    const QLQuat r = quatMultiply({float(a[0]), float(a[1]), float(a[2]), float(a[3])},
                                  {float(b[0]), float(b[1]), float(b[2]), float(b[3])});
    EXPECT_NEAR(r.x, expected[0], 1e-6);
    EXPECT_NEAR(r.y, expected[1], 1e-6);
    EXPECT_NEAR(r.z, expected[2], 1e-6);
    EXPECT_NEAR(r.w, expected[3], 1e-6);

    // Euler angles (x, y, z) are the rotation about z, then y, then x applied first: qz qy qx.
    const double angles[][3] = {{0.3, 0, 0}, {0, 1.1, 0}, {0, 0, -0.7}, {0.4, -0.9, 1.3}, {-2.0, 0.5, 3.0}};
    for (const auto& e : angles)
    {
        const auto q = hamilton(hamilton(axisQuat(2, e[2]), axisQuat(1, e[1])), axisQuat(0, e[0]));
        // Unlike the matrix round trip, the sign of the whole quaternion has to match here too.
        const QLQuat got = quatFromEulerRadians({float(e[0]), float(e[1]), float(e[2])});
        EXPECT_NEAR(got.x, q[0], 1e-6);
        EXPECT_NEAR(got.y, q[1], 1e-6);
        EXPECT_NEAR(got.z, q[2], 1e-6);
        EXPECT_NEAR(got.w, q[3], 1e-6);
    }
}

TEST(Matrices, VectorToAed)
{
    struct Case
    {
        Vec3 v;
        float azimuth, elevation, distance;
    };
    // Azimuth 0 is along +z and +x is at -90. Two entries pin down a choice: straight behind is
    // -180 rather than 180, and straight up, where any azimuth would do, gives -90.
    const Case cases[] = {{{0, 0, 1}, 0, 0, 1},    {{1, 0, 0}, -90, 0, 1},
                          {{-1, 0, 0}, 90, 0, 1},  {{0, 0, -2}, -180, 0, 2},
                          {{0, 3, 0}, -90, 90, 3}, {{1, 1, 0}, -90, 45, std::sqrt(2.0f)}};
    for (const Case& c : cases)
    {
        const Aed aed = vectorToAed(c.v);
        EXPECT_NEAR(aed.azimuth, c.azimuth, 1e-4) << c.v.x << " " << c.v.y << " " << c.v.z;
        EXPECT_NEAR(aed.elevation, c.elevation, 1e-4);
        EXPECT_NEAR(aed.distance, c.distance, 1e-6);
    }
}

TEST(Matrices, ScreenAndDirectionRoundTrip)
{
    // The tracker's view: a camera at the centre of the unit sphere, turned, looking through a 400 x 400
    // viewport.
    const Mat4 projection = perspectiveMatrix(75.0f * kDegreesToRadians, 1.0f, 0.1f, 1.1f);
    const QLQuat turn = quatFromEulerRadians({0.2f, -0.6f, 0.0f});
    // The turn places the camera in the world; its inverse takes the world into the camera's
    // frame, which is what a view matrix does.
    const Mat4 view = mat4Inverse(mat4FromMat3(quatToMat3(turn)));
    const float viewport[4] = {0, 0, 400, 400};
    // Directions around the one the camera looks at (its -z axis turned).
    const Mat3 r = quatToMat3(turn);
    const Aed ahead = vectorToAed({-r.m[2][0], -r.m[2][1], -r.m[2][2]});
    // The camera looks at an azimuth of about -145.6, so the offsets span -170.6 to -125.6 and
    // stay clear of the wrap at -180; plain differences are therefore enough below.
    const float offsets[][2] = {{0, 0}, {10, 5}, {-15, -8}, {20, 12}, {-25, 20}};
    for (const auto& o : offsets)
    {
        const Aed d{ahead.azimuth + o[0], ahead.elevation + o[1], 1.0f};
        // Distance 1 lies inside the near and far planes, 0.1 and 1.1. The z of the result carries
        // the depth, which the way back needs to recover the distance.
        const Vec3 screen = directionToScreen(d, 1.0f, mat4Multiply(projection, view), 400, 400);
        ASSERT_GE(screen.x, 0);
        ASSERT_LT(screen.x, 400);
        ASSERT_GE(screen.y, 0);
        ASSERT_LT(screen.y, 400);
        const Aed back = screenToDirection(screen, view, projection, viewport);
        // Whole pixels: 75 degrees over 400 pixels is about 0.2 degrees per pixel.
        EXPECT_NEAR(back.azimuth, d.azimuth, 0.4);
        EXPECT_NEAR(back.elevation, d.elevation, 0.4);
        // The depth belongs to the exact point, the pixel is whole: the distance moves a little.
        EXPECT_NEAR(back.distance, 1.0, 5e-3);
    }
}
