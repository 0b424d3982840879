#pragma once

// Independent double-precision references for the ambisonic decoder and analysis tests: directions in
// degrees, the harmonics of every format (written out once, in AmbiProcessorReference.h) and decoder rows.

#include "testsupport/AmbiProcessorReference.h"

#include <array>
#include <cmath>
#include <vector>

namespace AmbiDecoderReference
{

constexpr double kPi = AmbiProcessorReference::kPi;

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

/** The same direction as the harmonic references take it: counter-clockwise azimuth and elevation in
    radians. */
inline AmbiProcessorReference::Direction harmonicDirection(const Direction& d)
{
    return AmbiProcessorReference::fromDegrees(d.azimuth, d.elevation);
}

/** ambiX harmonics to third order (ACN, SN3D, no Condon-Shortley phase). */
inline std::array<double, 16> ambix(const Direction& d)
{
    return AmbiProcessorReference::ambix(harmonicDirection(d));
}

/** Hybrid channels W, (1, 1), (1, -1), (1, 0), (2, 2), (2, -2), (2, 1), (2, -1). */
inline std::array<double, 8> hybrid(const Direction& d)
{
    return AmbiProcessorReference::hybrid(harmonicDirection(d));
}

/** The channels of a format (QLN::AmbisonicsFormat as int) for one direction; format 6 is second-order
    ambiX without ACN 6. */
inline std::vector<double> harmonics(int format, const Direction& d)
{
    if (format == 6)
    {
        const auto a = ambix(d);
        return {a[0], a[1], a[2], a[3], a[4], a[5], a[7], a[8]};
    }
    if (format < 0 || format > 7)
        return {};
    return AmbiProcessorReference::encode(format, harmonicDirection(d));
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

using AmbiProcessorReference::rotate;

} // namespace AmbiDecoderReference
