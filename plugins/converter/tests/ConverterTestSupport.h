#pragma once

// What the converter's tests share: bus layouts by channel count and plane waves in ambiX.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vst3_test_host/PluginTestSupport.h"

namespace QLN::ConverterTest
{

using PluginTest::PrivateTempFolder;

inline juce::AudioChannelSet busFor(int channels)
{
    switch (channels)
    {
    case 4:
        return juce::AudioChannelSet::ambisonic(1);
    case 9:
        return juce::AudioChannelSet::ambisonic(2);
    case 16:
        return juce::AudioChannelSet::ambisonic(3);
    default:
        return juce::AudioChannelSet::canonicalChannelSet(channels);
    }
}

/** A direction as ambiX sees it: X forward, Y left, Z up. */
struct Direction
{
    double x, y, z;
};

inline Direction fromAzimuthElevation(double azimuthLeftDegrees, double elevationDegrees)
{
    const double a = azimuthLeftDegrees * M_PI / 180.0, e = elevationDegrees * M_PI / 180.0;
    return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

/** The first- and second-order SN3D harmonics of a direction in ACN order (9 values). */
inline void secondOrderHarmonics(const Direction& d, float* h)
{
    const double s3 = std::sqrt(3.0);
    h[0] = 1.0f;
    h[1] = (float)d.y;
    h[2] = (float)d.z;
    h[3] = (float)d.x;
    h[4] = (float)(s3 * d.x * d.y);
    h[5] = (float)(s3 * d.y * d.z);
    h[6] = (float)(0.5 * (3.0 * d.z * d.z - 1.0));
    h[7] = (float)(s3 * d.x * d.z);
    h[8] = (float)(0.5 * s3 * (d.x * d.x - d.y * d.y));
}

/** A plane wave from d: a sine in channel c times the c-th harmonic for the first `channels` harmonics (at
    most 9), zero elsewhere. */
inline void fillPlaneWave(juce::AudioBuffer<float>& buffer, const Direction& d, int channels, int offset = 0)
{
    float h[9];
    secondOrderHarmonics(d, h);
    buffer.clear();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float v = (float)std::sin(2.0 * M_PI * 997.0 * (offset + i) / 48000.0);
        for (int c = 0; c < channels && c < 9 && c < buffer.getNumChannels(); ++c)
            buffer.setSample(c, i, v * h[c]);
    }
}

inline float maxDifference(const juce::AudioBuffer<float>& a, int ca, const juce::AudioBuffer<float>& b,
                           int cb)
{
    float m = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        m = std::max(m, std::abs(a.getSample(ca, i) - b.getSample(cb, i)));
    return m;
}

inline float peak(const juce::AudioBuffer<float>& a, int channel)
{
    return a.getMagnitude(channel, 0, a.getNumSamples());
}

} // namespace QLN::ConverterTest
