#pragma once

// Independent double-precision references for the converter, rotator, focus and transformation tests:
// closed forms of the real spherical harmonics in the engine's formats, directions, rotations and buffer
// helpers.

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "renderer/Enumerations.h"

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace AmbiProcessorReference
{

constexpr double kPi = 3.14159265358979323846;

inline QLN::AmbisonicsFormat fmt(int format)
{
    return static_cast<QLN::AmbisonicsFormat>(format);
}

/** Channels of a format given as int. */
inline int channelsOf(int format)
{
    return QLN::ambisonicChannelCount(fmt(format));
}

/** A direction as the harmonics see it: azimuth phi counter-clockwise from the front (positive left),
    elevation e from the horizontal plane, radians. */
struct Direction
{
    double phi;
    double e;
};

/** World frame x right, y up, z forward into harmonic angles. */
inline Direction fromWorld(double x, double y, double z)
{
    return {std::atan2(-x, z), std::atan2(y, std::sqrt(x * x + z * z))};
}

inline Direction fromWorld(const QLN::Vector3& v)
{
    return fromWorld(v.x, v.y, v.z);
}

/** Engine azimuth (degrees, positive right) and elevation (degrees). */
inline Direction fromDegrees(double azimuth, double elevation)
{
    return {-azimuth * kPi / 180.0, elevation * kPi / 180.0};
}

/** ACN 0 to 15 with SN3D normalisation, no Condon-Shortley phase. */
inline std::array<double, 16> ambix(Direction d)
{
    const double phi = d.phi;
    const double s = std::sin(d.e);
    const double c = std::cos(d.e);
    const double h3 = std::sqrt(3.0) / 2.0;
    return {1.0,
            std::sin(phi) * c,
            s,
            std::cos(phi) * c,
            h3 * std::sin(2 * phi) * c * c,
            h3 * std::sin(phi) * std::sin(2 * d.e),
            (3 * s * s - 1) / 2,
            h3 * std::cos(phi) * std::sin(2 * d.e),
            h3 * std::cos(2 * phi) * c * c,
            std::sqrt(5.0 / 8.0) * std::sin(3 * phi) * c * c * c,
            std::sqrt(15.0) / 2 * std::sin(2 * phi) * s * c * c,
            std::sqrt(3.0 / 8.0) * std::sin(phi) * c * (5 * s * s - 1),
            s * (5 * s * s - 3) / 2,
            std::sqrt(3.0 / 8.0) * std::cos(phi) * c * (5 * s * s - 1),
            std::sqrt(15.0) / 2 * std::cos(2 * phi) * s * c * c,
            std::sqrt(5.0 / 8.0) * std::cos(3 * phi) * c * c * c};
}

/** Furse-Malham W X Y Z R S T U V: W at 1/sqrt(2), S T U V at 2/sqrt(3) of their SN3D values. */
inline std::array<double, 9> fuma(Direction d)
{
    const auto a = ambix(d);
    const double w = 2.0 / std::sqrt(3.0);
    return {a[0] / std::sqrt(2.0), a[3], a[1], a[2], a[6], w * a[7], w * a[5], w * a[8], w * a[4]};
}

/** Hybrid W, (1, 1), (1, -1), (1, 0), (2, 2), (2, -2), (2, 1), (2, -1): azimuth measured from the side
    (phi + 90 degrees), weights sqrt(3 / 4 pi) for W and the first order, sqrt(15 / 4 pi) / 6 for
    (2, +-2) and twice that for (2, +-1), over the unnormalised Legendre functions. */
inline std::array<double, 8> hybrid(Direction d)
{
    const double ph = d.phi + kPi / 2.0;
    const double s = std::sin(d.e);
    const double c = std::cos(d.e);
    const double n1 = std::sqrt(3.0 / (4.0 * kPi));
    const double n22 = std::sqrt(15.0 / (4.0 * kPi)) / 6.0;
    const double n21 = 2.0 * n22;
    return {n1,
            n1 * c * std::cos(ph),
            n1 * c * std::sin(ph),
            n1 * s,
            n22 * 3.0 * c * c * std::cos(2 * ph),
            n22 * 3.0 * c * c * std::sin(2 * ph),
            n21 * 3.0 * s * c * std::cos(ph),
            n21 * 3.0 * s * c * std::sin(ph)};
}

/** Channel values of a format (0 to 5, 7) for a direction. */
inline std::vector<double> encode(int format, Direction d)
{
    switch (format)
    {
    case 0:
    case 1:
    {
        const auto h = hybrid(d);
        return std::vector<double>(h.begin(), h.begin() + (format == 0 ? 4 : 8));
    }
    case 2:
    case 3:
    {
        const auto f = fuma(d);
        return std::vector<double>(f.begin(), f.begin() + (format == 2 ? 4 : 9));
    }
    default:
    {
        const auto a = ambix(d);
        const int n = format == 4 ? 4 : format == 5 ? 9 : 16;
        return std::vector<double>(a.begin(), a.begin() + n);
    }
    }
}

/** (order, degree) of each channel of a format. */
inline std::vector<std::pair<int, int>> harmonics(int format)
{
    if (format == 0 || format == 1)
    {
        const std::vector<std::pair<int, int>> h = {{0, 0}, {1, 1},  {1, -1}, {1, 0},
                                                    {2, 2}, {2, -2}, {2, 1},  {2, -1}};
        return std::vector<std::pair<int, int>>(h.begin(), h.begin() + (format == 0 ? 4 : 8));
    }
    if (format == 2 || format == 3)
    {
        const std::vector<std::pair<int, int>> f = {{0, 0}, {1, 1},  {1, -1}, {1, 0}, {2, 0},
                                                    {2, 1}, {2, -1}, {2, 2},  {2, -2}};
        return std::vector<std::pair<int, int>>(f.begin(), f.begin() + (format == 2 ? 4 : 9));
    }
    const int n = format == 4 ? 4 : format == 5 ? 9 : 16;
    std::vector<std::pair<int, int>> acn;
    for (int k = 0; k < n; ++k)
    {
        const int l = static_cast<int>(std::sqrt(static_cast<double>(k)));
        acn.emplace_back(l, k - l * l - l);
    }
    return acn;
}

inline QLN::QLQuat randomQuaternion(std::mt19937& rng)
{
    std::normal_distribution<double> g(0.0, 1.0);
    const double x = g(rng), y = g(rng), z = g(rng), w = g(rng);
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n),
            static_cast<float>(w / n)};
}

inline QLN::Vector3 randomUnitVector(std::mt19937& rng)
{
    std::normal_distribution<double> g(0.0, 1.0);
    const double x = g(rng), y = g(rng), z = g(rng);
    const double n = std::sqrt(x * x + y * y + z * z);
    return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)};
}

/** A quaternion (x, y, z, w) applied to a vector in double: the vector part of q (v, 0) q*. */
inline std::array<double, 3> rotate(const std::array<double, 4>& q, const std::array<double, 3>& v)
{
    const double qx = q[0], qy = q[1], qz = q[2], qw = q[3];
    const double vx = v[0], vy = v[1], vz = v[2];
    // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
    const double tx = 2 * (qy * vz - qz * vy), ty = 2 * (qz * vx - qx * vz), tz = 2 * (qx * vy - qy * vx);
    return {vx + qw * tx + (qy * tz - qz * ty), vy + qw * ty + (qz * tx - qx * tz),
            vz + qw * tz + (qx * ty - qy * tx)};
}

inline std::array<double, 3> rotate(const QLN::QLQuat& q, const QLN::Vector3& v)
{
    return rotate(std::array<double, 4>{q.x, q.y, q.z, q.w}, std::array<double, 3>{v.x, v.y, v.z});
}

inline Direction rotatedDirection(const QLN::QLQuat& q, const QLN::Vector3& v)
{
    const auto r = rotate(q, v);
    return fromWorld(r[0], r[1], r[2]);
}

/** A block whose sample k carries the encoding of directions[k] in the format. */
inline void fillEncoded(QLN::AudioBuffer<float>& buffer, int format, const std::vector<Direction>& directions)
{
    for (std::size_t k = 0; k < directions.size(); ++k)
    {
        const auto values = encode(format, directions[k]);
        for (std::size_t c = 0; c < values.size(); ++c)
            buffer.channels[c][k] = static_cast<float>(values[c]);
    }
}

inline void fillNoise(QLN::AudioBuffer<float>& buffer, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int k = 0; k < buffer.numSamples; ++k)
            buffer.channels[c][k] = u(rng);
}

inline void fill(QLN::AudioBuffer<float>& buffer, float value)
{
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int k = 0; k < buffer.numSamples; ++k)
            buffer.channels[c][k] = value;
}

inline bool bitIdentical(const QLN::AudioBuffer<float>& a, const QLN::AudioBuffer<float>& b, int channels,
                         int samples)
{
    for (int c = 0; c < channels; ++c)
        if (std::memcmp(a.channels[c], b.channels[c], sizeof(float) * static_cast<std::size_t>(samples)) != 0)
            return false;
    return true;
}

} // namespace AmbiProcessorReference
