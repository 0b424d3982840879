#pragma once

// Independent double-precision references for the ambisonic decoder and analysis tests: the real spherical
// harmonics of every format written out, and directions of the speaker sets.

#include <array>
#include <cmath>
#include <vector>

namespace AmbiDecoderReference
{

constexpr double kPi = 3.14159265358979323846;

inline double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

/** A direction: engine azimuth (degrees, positive to the right) and elevation (degrees, positive up). */
struct Direction
{
    double azimuth;
    double elevation;
};

/** Direction of a point given as (x right, y front, z up). */
inline Direction fromSpeakerFrame(double x, double y, double z)
{
    return {std::atan2(x, y) * 180.0 / kPi, std::atan2(z, std::hypot(x, y)) * 180.0 / kPi};
}

/** Direction of a world vector (x right, y up, z forward). */
inline Direction fromWorld(double x, double y, double z)
{
    return {std::atan2(x, z) * 180.0 / kPi, std::atan2(y, std::hypot(x, z)) * 180.0 / kPi};
}

/** ambiX harmonics to third order (ACN, SN3D, no Condon-Shortley phase), phi counter-clockwise (the
    negated engine azimuth), e the elevation. */
inline std::array<double, 16> ambix(const Direction& d)
{
    const double phi = -radians(d.azimuth);
    const double e = radians(d.elevation);
    const double s = std::sin(e), c = std::cos(e);
    const double h3 = std::sqrt(3.0) / 2.0, r38 = std::sqrt(3.0 / 8.0), r58 = std::sqrt(5.0 / 8.0),
                 h15 = std::sqrt(15.0) / 2.0;
    return {1.0,
            std::sin(phi) * c,
            s,
            std::cos(phi) * c,
            h3 * std::sin(2 * phi) * c * c,
            h3 * std::sin(phi) * std::sin(2 * e),
            (3 * s * s - 1) / 2,
            h3 * std::cos(phi) * std::sin(2 * e),
            h3 * std::cos(2 * phi) * c * c,
            r58 * std::sin(3 * phi) * c * c * c,
            h15 * std::sin(2 * phi) * s * c * c,
            r38 * std::sin(phi) * c * (5 * s * s - 1),
            s * (5 * s * s - 3) / 2,
            r38 * std::cos(phi) * c * (5 * s * s - 1),
            h15 * std::cos(2 * phi) * s * c * c,
            r58 * std::cos(3 * phi) * c * c * c};
}

/** Hybrid channels W, (1, 1), (1, -1), (1, 0), (2, 2), (2, -2), (2, 1), (2, -1): the harmonic azimuth is
    90 degrees minus the engine azimuth, theta the angle from the top. */
inline std::array<double, 8> hybrid(const Direction& d)
{
    const double phi = radians(90.0 - d.azimuth);
    const double theta = radians(90.0 - d.elevation);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double n1 = std::sqrt(3.0 / (4.0 * kPi));
    const double n22 = std::sqrt(15.0 / (4.0 * kPi)) / 6.0;
    const double n21 = 2.0 * n22;
    return {n1,
            n1 * st * std::cos(phi),
            n1 * st * std::sin(phi),
            n1 * ct,
            n22 * 3.0 * st * st * std::cos(2 * phi),
            n22 * 3.0 * st * st * std::sin(2 * phi),
            n21 * 3.0 * st * ct * std::cos(phi),
            n21 * 3.0 * st * ct * std::sin(phi)};
}

/** The channels of a format (QLN::AmbisonicsFormat as int) for one direction. Furse-Malham: W X Y Z R S T
    U V with W / sqrt(2) and S T U V 2 / sqrt(3) times their SN3D value. */
inline std::vector<double> harmonics(int format, const Direction& d)
{
    const auto a = ambix(d);
    const double w = 1.0 / std::sqrt(2.0), t = 2.0 / std::sqrt(3.0);
    switch (format)
    {
    case 0:
    {
        const auto h = hybrid(d);
        return {h[0], h[1], h[2], h[3]};
    }
    case 1:
    {
        const auto h = hybrid(d);
        return {h.begin(), h.end()};
    }
    case 2:
        return {a[0] * w, a[3], a[1], a[2]};
    case 3:
        return {a[0] * w, a[3], a[1], a[2], a[6], t * a[7], t * a[5], t * a[8], t * a[4]};
    case 4:
        return {a.begin(), a.begin() + 4};
    case 5:
        return {a.begin(), a.begin() + 9};
    case 6:
        return {a[0], a[1], a[2], a[3], a[4], a[5], a[7], a[8]};
    case 7:
        return {a.begin(), a.end()};
    default:
        return {};
    }
}

/** Decoder gains of one point for a format: the harmonics times the output gain, with the 8-channel hybrid
    format's W weight (0.5 x 0.81632656) and halved (1, 0) channel. */
inline std::vector<double> decoderRow(int format, const Direction& point)
{
    std::vector<double> row = harmonics(format, point);
    const double gain = format == 1 ? 0.42390743 : 0.05;
    if (format == 1)
    {
        row[0] *= 0.5 * 0.81632656;
        row[3] *= 0.5;
    }
    for (double& v : row)
        v *= gain;
    return row;
}

/** A quaternion (x, y, z, w) applied to a world vector: the vector part of q v q*. */
inline std::array<double, 3> rotate(const std::array<double, 4>& q, const std::array<double, 3>& v)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
    const double tx = 2 * (y * v[2] - z * v[1]);
    const double ty = 2 * (z * v[0] - x * v[2]);
    const double tz = 2 * (x * v[1] - y * v[0]);
    return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
            v[2] + w * tz + (x * ty - y * tx)};
}

} // namespace AmbiDecoderReference
