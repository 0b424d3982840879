#include "panners/StereoPanner.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

constexpr double kHalfPi = 1.57079632679489661923;

// The ramps' scratch: a half-rate panner of a one-sample buffer still gets one sample.
int rampLength(int bufferSize, bool halfRate) noexcept
{
    if (bufferSize <= 0)
        return bufferSize; // refused by the ramp
    return std::max(1, halfRate ? bufferSize / 2 : bufferSize);
}

} // namespace

StereoPanner::StereoPanner(float sampleRate, int bufferSize, bool halfRate)
    : Panner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      leftRamp(rampLength(bufferSize, halfRate)), rightRamp(rampLength(bufferSize, halfRate))
{
    setDirection(0.0f, 0.0f);
    // Start at the gains of the direction rather than ramping from unity in the first block.
    leftRamp.process(nullptr, nullptr, 0);
    rightRamp.process(nullptr, nullptr, 0);
}

float StereoPanner::panPosition(float azimuth) noexcept
{
    double az = azimuth;
    if (az < -180.0 || az > 180.0)
    {
        az = std::fmod(az + 180.0, 360.0);
        az = (az < 0.0 ? az + 360.0 : az) - 180.0;
    }
    double p;
    if (az < -90.0)
        p = 0.5 - (az + 180.0) / 180.0;
    else if (az > 90.0)
        p = (180.0 - az) / 180.0 + 0.5;
    else
        p = (az + 90.0) / 180.0;
    return static_cast<float>(p);
}

void StereoPanner::setDirection(float az, float) noexcept
{
    azimuth = finiteOr(az, azimuth);
    const double p = panPosition(azimuth);
    leftGain = static_cast<float>(std::sin((1.0 - p) * kHalfPi));
    rightGain = static_cast<float>(std::sin(p * kHalfPi));
    leftRamp.setGain(leftGain);
    rightRamp.setGain(rightGain);
}

void StereoPanner::render(const float* input, float* const* out, int n) noexcept
{
    float* left = out[0];
    float* right = out[1];
    // The input may be one of the outputs: that one is written last.
    if (input == left)
    {
        rightRamp.process(input, right, n);
        leftRamp.process(input, left, n);
    }
    else
    {
        leftRamp.process(input, left, n);
        rightRamp.process(input, right, n);
    }
}

} // namespace QLN
