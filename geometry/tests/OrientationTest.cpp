#include "geometry/QLQuat.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{

using QLN::Aed;
using QLN::QLQuat;
using QLN::Vector3;

constexpr double kPi = 3.14159265358979323846;

// Double-precision references, independent of the quaternion code: rotations from axis and angle
// (Rodrigues' formula, right-handed about the axis).
struct D3
{
    double x, y, z;
};

D3 toD3(const Vector3& v)
{
    return {v.x, v.y, v.z};
}

D3 rodrigues(const D3& k, double angle, const D3& v)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double kv = k.x * v.x + k.y * v.y + k.z * v.z;
    const D3 kxv = {k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return {v.x * c + kxv.x * s + k.x * kv * (1 - c), v.y * c + kxv.y * s + k.y * kv * (1 - c),
            v.z * c + kxv.z * s + k.z * kv * (1 - c)};
}

struct AxisAngle
{
    D3 axis;
    double angle;

    QLQuat quat() const
    {
        const double s = std::sin(angle / 2);
        return {float(axis.x * s), float(axis.y * s), float(axis.z * s), float(std::cos(angle / 2))};
    }
    D3 apply(const D3& v) const { return rodrigues(axis, angle, v); }
};

class Random
{
  public:
    explicit Random(unsigned seed) : gen(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }

    D3 unitVector()
    {
        for (;;)
        {
            const D3 v = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
            const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (n > 0.1 && n <= 1.0)
                return {v.x / n, v.y / n, v.z / n};
        }
    }

    Vector3 vector(double range)
    {
        return {float(uniform(-range, range)), float(uniform(-range, range)), float(uniform(-range, range))};
    }

    /** A rotation by up to maxAngle about a random axis. */
    AxisAngle rotation(double maxAngle = kPi) { return {unitVector(), uniform(0.0, maxAngle)}; }

  private:
    std::mt19937 gen;
};

void expectNear(const Vector3& actual, const D3& expected, double tol, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

/** Equal up to the sign of the whole quaternion, which gives the same rotation. */
void expectSameRotation(const QLQuat& actual, const QLQuat& expected, double tol)
{
    const double d = double(actual.x) * expected.x + double(actual.y) * expected.y +
                     double(actual.z) * expected.z + double(actual.w) * expected.w;
    const float s = d < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, s * expected.x, tol);
    EXPECT_NEAR(actual.y, s * expected.y, tol);
    EXPECT_NEAR(actual.z, s * expected.z, tol);
    EXPECT_NEAR(actual.w, s * expected.w, tol);
}

constexpr int kTrials = 500;

// ---------------------------------------------------------------------------------------------
// Fixed values

TEST(QLQuat, DefaultIsTheIdentityAndEulerZeroRoundTrips)
{
    const QLQuat identity;
    EXPECT_EQ(identity, (QLQuat{0, 0, 0, 1}));
    EXPECT_EQ(QLQuat::fromEuler(0, 0, 0), identity);
    const Vector3 e = QLQuat::toEuler(identity);
    EXPECT_EQ(e, (Vector3{0, 0, 0}));
}

TEST(QLQuat, IdentityAxesAndMatrix)
{
    const QLQuat q;
    EXPECT_EQ(q.forward(), (Vector3{0, 0, 1}));
    EXPECT_EQ(q.up(), (Vector3{0, 1, 0}));
    EXPECT_EQ(q.toRotationMatrix(), (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(QLQuat::lookRotation({0, 0, 1}, {0, 1, 0}), q);
}

TEST(QLQuat, DegreeConstantIsPiOver180AsFloat)
{
    EXPECT_EQ(QLN::kDegreesToRadians, static_cast<float>(kPi / 180.0));
}

TEST(QLQuat, ToEulerSnapsToThePolesAboveThreshold)
{
    // A pure pitch p has t = x w - y z = sin(p) / 2.
    struct Case
    {
        double t;     // wanted x w - y z
        double pitch; // expected pitch
    };
    const double halfPi = kPi / 2;
    const Case cases[] = {
        {0.5, halfPi},
        {-0.5, -halfPi},
        {0.4905, halfPi},
        {-0.4905, -halfPi},
        // Just inside the 0.49 threshold: the asin branch.
        {0.4895, std::asin(0.979)},
        {-0.4895, -std::asin(0.979)},
    };
    for (const Case& c : cases)
    {
        const double p = std::asin(2 * c.t);
        const QLQuat q{float(std::sin(p / 2)), 0, 0, float(std::cos(p / 2))};
        const Vector3 e = QLQuat::toEuler(q);
        EXPECT_NEAR(e.x, c.pitch, 2e-6) << "t " << c.t;
        EXPECT_NEAR(e.y, 0.0, 1e-7) << "t " << c.t;
        EXPECT_NEAR(e.z, 0.0, 1e-7) << "t " << c.t;
    }

    // The quaternion built for pitch pi/2 takes the pole branch and gives exactly (pi/2, 0, 0).
    const QLQuat up = QLQuat::fromEuler(static_cast<float>(halfPi), 0, 0);
    EXPECT_GT(up.x * up.w - up.y * up.z, 0.49f);
    const Vector3 e = QLQuat::toEuler(up);
    EXPECT_EQ(e.x, static_cast<float>(halfPi));
    EXPECT_NEAR(e.y, 0.0f, 1e-7f);
    EXPECT_NEAR(e.z, 0.0f, 1e-7f);

    // At the north pole a yaw survives as 2 atan2(y, w).
    const Vector3 yawed = QLQuat::toEuler(QLQuat::fromEuler(static_cast<float>(halfPi), 0.5f, 0));
    EXPECT_NEAR(yawed.y, 0.5, 1e-6);
}

TEST(QLQuat, FromRotationMatrixCopiesTheSignOfNegativeZero)
{
    // Half turn about x: the x magnitude is 1 and its sign comes from m21 - m12 alone.
    EXPECT_EQ(QLQuat::fromRotationMatrix(1, 0, 0, 0, -1, 0, 0, 0, -1), (QLQuat{1, 0, 0, 0}));
    EXPECT_EQ(QLQuat::fromRotationMatrix(1, 0, 0, 0, -1, 0, 0, -0.0f, -1), (QLQuat{-1, 0, 0, 0}));
    const QLQuat q = QLQuat::fromRotationMatrix(1, 0, 0, 0, -1, 0, 0, -0.0f, -1);
    EXPECT_TRUE(std::signbit(q.x));
    // Half turns about y and z likewise.
    EXPECT_EQ(QLQuat::fromRotationMatrix(-1, 0, -0.0f, 0, 1, 0, 0, 0, -1), (QLQuat{0, -1, 0, 0}));
    EXPECT_EQ(QLQuat::fromRotationMatrix(-1, 0, 0, -0.0f, -1, 0, 0, 0, 1), (QLQuat{0, 0, -1, 0}));
}

TEST(QLQuat, NothingIsNormalised)
{
    // Scaled vectors go into the matrix as given: diag(4, 2, 2) -> (0.5, 0, 0, 1.5).
    EXPECT_EQ(QLQuat::lookRotation({0, 0, 2}, {0, 2, 0}), (QLQuat{0.5f, 0, 0, 1.5f}));
    // A quaternion of norm 2 scales rotated vectors by 4.
    EXPECT_EQ((QLQuat{0, 0, 0, 2}).rotate({1, -2, 3}), (Vector3{4, -8, 12}));
}

TEST(QLQuat, ProductAndConjugateOfAxisQuaternions)
{
    // i j = k, j i = -k, conjugate negates the vector part.
    const QLQuat i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0};
    EXPECT_EQ(i * j, k);
    EXPECT_EQ(j * i, (QLQuat{0, 0, -1, 0}));
    EXPECT_EQ(k * k, (QLQuat{0, 0, 0, -1}));
    EXPECT_EQ((QLQuat{1, 2, 3, 4}).conjugate(), (QLQuat{-1, -2, -3, 4}));
}

TEST(QLQuat, EulerAnglesTurnAboutTheirAxes)
{
    // Yaw turns forward (+z) towards +x (right), pitch turns forward towards -y, roll turns up
    // towards -x (all right-handed about their axes).
    const float a = static_cast<float>(kPi / 2);
    expectNear(QLQuat::fromEuler(0, a, 0).forward(), {1, 0, 0}, 1e-6, "yaw");
    expectNear(QLQuat::fromEuler(a, 0, 0).forward(), {0, -1, 0}, 1e-6, "pitch");
    expectNear(QLQuat::fromEuler(0, 0, a).up(), {-1, 0, 0}, 1e-6, "roll");
}

// ---------------------------------------------------------------------------------------------
// Polar positions

TEST(PolarPosition, SourcesAroundAnUnrotatedListener)
{
    struct Case
    {
        Vector3 source;
        Aed expected;
    };
    const Vector3 listener{2, -1, 5};
    const Case cases[] = {
        {{3, -1, 5}, {90, 0, 1}},  // right
        {{1, -1, 5}, {-90, 0, 1}}, // left
        {{2, -1, 7}, {0, 0, 2}},   // ahead
        {{2, -1, 4}, {180, 0, 1}}, // behind
        {{2, 2, 5}, {0, 90, 3}},   // above
        {{2, -2, 5}, {0, -90, 1}}, // below
        {{3, 0, 5}, {90, 45, std::sqrt(2.0f)}},
    };
    for (const Case& c : cases)
    {
        const Aed a = QLN::relativePolarPosition(c.source, listener, QLQuat{});
        EXPECT_FLOAT_EQ(a.azimuth, c.expected.azimuth)
            << c.source.x << " " << c.source.y << " " << c.source.z;
        EXPECT_FLOAT_EQ(a.elevation, c.expected.elevation);
        EXPECT_FLOAT_EQ(a.distance, c.expected.distance);
    }
}

TEST(PolarPosition, StraightBehindIsPlus180EvenWithNegativeZero)
{
    EXPECT_EQ(QLN::directionToAed({-0.0f, 0, -1}).azimuth, 180.0f);
    EXPECT_EQ(QLN::directionToAed({0.0f, 0, -1}).azimuth, 180.0f);
    EXPECT_EQ(QLN::relativePolarPosition({0, 0, -1}, {}, QLQuat{}).azimuth, 180.0f);
}

TEST(PolarPosition, ListenerTurnedRightSeesAFrontSourceOnTheLeft)
{
    const QLQuat turned = QLQuat::fromEuler(0, static_cast<float>(kPi / 2), 0);
    const Aed a = QLN::relativePolarPosition({0, 0, 1}, {}, turned);
    EXPECT_NEAR(a.azimuth, -90.0, 1e-4);
    EXPECT_NEAR(a.elevation, 0.0, 1e-4);
    EXPECT_NEAR(a.distance, 1.0, 1e-6);
}

TEST(PolarPosition, FromPolarPlacesAndClamps)
{
    struct Case
    {
        Aed polar;
        Vector3 expected;
    };
    const Vector3 c{1, 2, 3};
    const Case cases[] = {
        {{0, 0, 2}, {1, 2, 5}},    {{90, 0, 1}, {2, 2, 3}}, {{-90, 0, 1}, {0, 2, 3}},
        {{180, 0, 1}, {1, 2, 2}},  {{0, 90, 1}, {1, 3, 3}}, {{0, -90, 1}, {1, 1, 3}},
        {{270, 0, 1}, {1, 2, 2}},  // azimuth clamped to 180
        {{-400, 0, 1}, {1, 2, 2}}, // azimuth clamped to -180
        {{0, 135, 1}, {1, 3, 3}},  // elevation clamped to 90
        {{0, -100, 1}, {1, 1, 3}}, // elevation clamped to -90
    };
    for (const Case& k : cases)
    {
        const Vector3 p = QLN::positionFromPolar(k.polar, c);
        EXPECT_NEAR(p.x, k.expected.x, 1e-6) << k.polar.azimuth << " " << k.polar.elevation;
        EXPECT_NEAR(p.y, k.expected.y, 1e-6) << k.polar.azimuth << " " << k.polar.elevation;
        EXPECT_NEAR(p.z, k.expected.z, 1e-6) << k.polar.azimuth << " " << k.polar.elevation;
    }
}

TEST(PolarPosition, ZeroOrNegativeDistanceStays1e8FromTheCentre)
{
    for (float r : {0.0f, -3.0f, 1e-12f})
    {
        const Vector3 p = QLN::positionFromPolar({30, 20, r}, {});
        EXPECT_FLOAT_EQ(QLN::length(p), 1e-8f) << r;
        const Aed back = QLN::relativePolarPosition(p, {}, QLQuat{});
        EXPECT_NEAR(back.azimuth, 30.0, 1e-3);
        EXPECT_NEAR(back.elevation, 20.0, 1e-3);
    }
    EXPECT_EQ(QLN::positionFromPolar({0, 0, 0}, {}), (Vector3{0, 0, 1e-8f}));
}

// ---------------------------------------------------------------------------------------------
// Properties over seeded random inputs, against double-precision references

TEST(QLQuatProperties, RotateAndMatrixMatchAxisAngleRotation)
{
    Random rnd(1234);
    for (int n = 0; n < kTrials; ++n)
    {
        const AxisAngle r = rnd.rotation();
        const QLQuat q = r.quat();
        const Vector3 v = rnd.vector(10);
        const D3 expected = r.apply(toD3(v));

        expectNear(q.rotate(v), expected, 2e-5 * 10, "rotate");

        const std::array<float, 9> m = q.toRotationMatrix();
        const D3 mv = {m[0] * double(v.x) + m[1] * double(v.y) + m[2] * double(v.z),
                       m[3] * double(v.x) + m[4] * double(v.y) + m[5] * double(v.z),
                       m[6] * double(v.x) + m[7] * double(v.y) + m[8] * double(v.z)};
        EXPECT_NEAR(mv.x, expected.x, 2e-5 * 10);
        EXPECT_NEAR(mv.y, expected.y, 2e-5 * 10);
        EXPECT_NEAR(mv.z, expected.z, 2e-5 * 10);

        // Columns are the rotated right, up and forward axes.
        const Vector3 right{m[0], m[3], m[6]}, up{m[1], m[4], m[7]}, forward{m[2], m[5], m[8]};
        expectNear(right, r.apply({1, 0, 0}), 2e-6, "right column");
        expectNear(up, r.apply({0, 1, 0}), 2e-6, "up column");
        expectNear(forward, r.apply({0, 0, 1}), 2e-6, "forward column");
        expectNear(q.up(), r.apply({0, 1, 0}), 2e-6, "up()");
        expectNear(q.forward(), r.apply({0, 0, 1}), 2e-6, "forward()");

        // The conjugate undoes the rotation.
        expectNear(q.conjugate().rotate(q.rotate(v)), toD3(v), 4e-5 * 10, "conjugate");
    }
}

TEST(QLQuatProperties, FromEulerIsYawThenPitchThenRoll)
{
    // q = qy * qx * qz: v is turned about z by roll, then about x by pitch, then about y by yaw.
    Random rnd(99);
    for (int n = 0; n < kTrials; ++n)
    {
        const double pitch = rnd.uniform(-kPi, kPi), yaw = rnd.uniform(-kPi, kPi),
                     roll = rnd.uniform(-kPi, kPi);
        const Vector3 v = rnd.vector(1);
        const D3 expected =
            rodrigues({0, 1, 0}, yaw, rodrigues({1, 0, 0}, pitch, rodrigues({0, 0, 1}, roll, toD3(v))));
        const QLQuat q = QLQuat::fromEuler(float(pitch), float(yaw), float(roll));
        expectNear(q.rotate(v), expected, 4e-6, "fromEuler");
    }
}

TEST(QLQuatProperties, ToEulerInvertsFromEulerAwayFromThePoles)
{
    // |pitch| <= 1.2 keeps |x w - y z| = |sin(pitch)| / 2 below 0.47.
    Random rnd(7);
    for (int n = 0; n < kTrials; ++n)
    {
        const float pitch = float(rnd.uniform(-1.2, 1.2));
        const float yaw = float(rnd.uniform(-3.1, 3.1));
        const float roll = float(rnd.uniform(-3.1, 3.1));
        const Vector3 e = QLQuat::toEuler(QLQuat::fromEuler(pitch, yaw, roll));
        EXPECT_NEAR(e.x, pitch, 2e-6) << n;
        EXPECT_NEAR(e.y, yaw, 2e-6) << n;
        EXPECT_NEAR(e.z, roll, 2e-6) << n;
    }
}

TEST(QLQuatProperties, MatrixAndLookRotationGiveTheQuaternionBack)
{
    // Angles below 170 degrees keep w >= 0.087, where the component signs taken from the matrix
    // differences are reliable.
    Random rnd(31337);
    for (int n = 0; n < kTrials; ++n)
    {
        const QLQuat q = rnd.rotation(kPi * 170.0 / 180.0).quat();
        const std::array<float, 9> m = q.toRotationMatrix();
        expectSameRotation(QLQuat::fromRotationMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]),
                           q, 1e-3);
        expectSameRotation(QLQuat::lookRotation(q.forward(), q.up()), q, 1e-3);
        // w is never negative.
        EXPECT_GE(QLQuat::lookRotation(q.forward(), q.up()).w, 0.0f);
    }
}

TEST(QLQuatProperties, ProductComposesRotationsAndAssociates)
{
    Random rnd(4242);
    for (int n = 0; n < kTrials; ++n)
    {
        const AxisAngle ra = rnd.rotation(), rb = rnd.rotation(), rc = rnd.rotation();
        const QLQuat a = ra.quat(), b = rb.quat(), c = rc.quat();
        const Vector3 v = rnd.vector(1);

        // a * b turns by b first, then by a.
        expectNear((a * b).rotate(v), ra.apply(rb.apply(toD3(v))), 1e-5, "composition");

        const QLQuat left = (a * b) * c, right = a * (b * c);
        EXPECT_NEAR(left.x, right.x, 1e-6);
        EXPECT_NEAR(left.y, right.y, 1e-6);
        EXPECT_NEAR(left.z, right.z, 1e-6);
        EXPECT_NEAR(left.w, right.w, 1e-6);

        // Turns about one axis add up.
        const AxisAngle sum{ra.axis, ra.angle + 0.7};
        expectSameRotation(a * AxisAngle{ra.axis, 0.7}.quat(), sum.quat(), 1e-6);
    }
}

TEST(QLQuatProperties, RelativePolarPositionMatchesAnIndependentComputation)
{
    Random rnd(555);
    int checkedAzimuths = 0;
    for (int n = 0; n < kTrials; ++n)
    {
        const AxisAngle r = rnd.rotation();
        const Vector3 listener = rnd.vector(5);
        const Vector3 source = rnd.vector(5);

        const D3 d = {double(source.x) - listener.x, double(source.y) - listener.y,
                      double(source.z) - listener.z};
        const double dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (dist < 0.5)
            continue;
        const D3 local = rodrigues(r.axis, -r.angle, d); // inverse of the listener's rotation
        const double horizontal = std::sqrt(local.x * local.x + local.z * local.z);
        const double azimuth = std::atan2(local.x, local.z) * 180.0 / kPi;
        const double elevation = std::atan2(local.y, horizontal) * 180.0 / kPi;

        const Aed a = QLN::relativePolarPosition(source, listener, r.quat());
        EXPECT_NEAR(a.distance, dist, 1e-5);
        EXPECT_NEAR(a.elevation, elevation, 2e-3);
        if (horizontal > 0.05 * dist && std::fabs(azimuth) < 179.0) // away from the poles and the +-180 seam
        {
            EXPECT_NEAR(a.azimuth, azimuth, 2e-3);
            ++checkedAzimuths;
        }
        EXPECT_GT(a.azimuth, -180.0f);
        EXPECT_LE(a.azimuth, 180.0f);

        // Placing a source at these polar coordinates around an unrotated listener gives back the
        // same local offset.
        const Vector3 placed = QLN::positionFromPolar(a, {});
        expectNear(placed, local, 5e-5 * dist, "positionFromPolar");
    }
    EXPECT_GT(checkedAzimuths, kTrials / 2);
}

} // namespace
