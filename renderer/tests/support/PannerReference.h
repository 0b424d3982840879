#pragma once

// Independent double-precision references and small drivers for the panner tests.

#include "panners/Panner.h"

#include "dsp/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace PannerReference
{

constexpr double kPi = 3.14159265358979323846;

inline double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

/** The head model's ear angle in degrees: the left ear measures the azimuth, the right ear its negative. */
inline double earAngle(double azimuth, bool rightEar)
{
    return std::clamp(rightEar ? -azimuth : azimuth, -179.0, 180.0) + 90.0;
}

/** Interaural delay in samples of one ear (spherical head, 4250/s), with the angle taken between the
    source and the ear (at most 180 degrees) and the 0.001-sample floor that keeps the all-pass stable. */
inline double itdSamples(double azimuth, double elevation, double rate, bool rightEar)
{
    double a = earAngle(azimuth, rightEar);
    if (a > 180.0)
        a -= 360.0;
    const double k = rate / 4250.0 * std::cos(radians(std::clamp(elevation, -89.0, 90.0)));
    const double t =
        std::fabs(a) < 90.0 ? (1.0 - std::cos(radians(a))) * k : (radians(std::fabs(a) - 90.0) + 1.0) * k;
    return std::max(t, 1e-3);
}

/** Nyquist gain of the head-shadow shelf of one ear. */
inline double shadowAlpha(double azimuth, bool rightEar)
{
    return 1.05 + 0.95 * std::cos(radians(earAngle(azimuth, rightEar)));
}

/** y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1]. */
inline std::vector<double> firstOrder(const std::vector<double>& x, double b0, double b1, double a1)
{
    std::vector<double> y(x.size());
    double x1 = 0.0, y1 = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        y[n] = b0 * x[n] + b1 * x1 - a1 * y1;
        x1 = x[n];
        y1 = y[n];
    }
    return y;
}

inline std::vector<double> headShadow(const std::vector<double>& x, double azimuth, double rate,
                                      bool rightEar)
{
    const double c = 4250.0 / rate;
    const double alpha = shadowAlpha(azimuth, rightEar);
    return firstOrder(x, (c + alpha) / (c + 1.0), (c - alpha) / (c + 1.0), -(1.0 - c) / (c + 1.0));
}

inline std::vector<double> interauralDelay(const std::vector<double>& x, double azimuth, double elevation,
                                           double rate, bool rightEar)
{
    const double t = itdSamples(azimuth, elevation, rate, rightEar);
    const double f = (1.0 - t) / (1.0 + t);
    return firstOrder(x, f, 1.0, f);
}

inline std::vector<double> fir(const std::vector<double>& x, const float* h, int taps)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (int m = 0; m < taps && static_cast<std::size_t>(m) <= n; ++m)
            y[n] += static_cast<double>(h[m]) * x[n - static_cast<std::size_t>(m)];
    return y;
}

/** Runs a signal through a panner in blocks; returns one vector per output channel. */
inline std::vector<std::vector<float>> render(QLN::Panner& panner, const std::vector<float>& x, int block)
{
    const int channels = panner.getNumOutputChannels();
    QLN::AudioBuffer<float> in(block, 1);
    QLN::AudioBuffer<float> out(block, channels);
    std::vector<std::vector<float>> result(static_cast<std::size_t>(channels));
    for (std::size_t offset = 0; offset < x.size(); offset += static_cast<std::size_t>(block))
    {
        const int n =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - offset));
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(offset),
                  x.begin() + static_cast<std::ptrdiff_t>(offset) + n, in.channels[0]);
        panner.process(in, out, n, 0);
        for (int c = 0; c < channels; ++c)
            result[static_cast<std::size_t>(c)].insert(result[static_cast<std::size_t>(c)].end(),
                                                       out.channels[c], out.channels[c] + n);
    }
    return result;
}

inline std::vector<float> whiteNoise(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

inline double rms(const std::vector<float>& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

inline bool allFinite(const std::vector<std::vector<float>>& channels)
{
    for (const auto& c : channels)
        for (float v : c)
            if (!std::isfinite(v))
                return false;
    return true;
}

} // namespace PannerReference
