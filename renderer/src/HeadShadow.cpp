#include "HeadShadow.h"

#include "renderer/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace QLN
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr float kHeadFactor = 4250.0f; // speed of sound over head radius, 1/s

float checkedRate(float sampleRate)
{
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        throw SampleRateException(kBadSampleRateMessage, 34, "HeadShadow");
    return sampleRate;
}

int samplesFor(double seconds, float rate) noexcept
{
    const double n = std::trunc(seconds * static_cast<double>(rate));
    return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The gliding section adapts its glide to the size of the change; the fixed one takes new coefficients
// within one step, so that it never runs on the zero coefficients it starts with.
InterpolatedFirstOrder makeSection(float rate, bool glide) noexcept
{
    if (glide)
        return InterpolatedFirstOrder(samplesFor(0.002, rate), samplesFor(0.1, rate), 0.6f);
    return InterpolatedFirstOrder(1);
}

} // namespace

HeadShadow::HeadShadow(float sampleRate, bool glide)
    : c(kHeadFactor / checkedRate(sampleRate)), left(makeSection(sampleRate, glide)),
      right(makeSection(sampleRate, glide))
{
    setDirection(0.0f);
}

void HeadShadow::setEar(InterpolatedFirstOrder& ear, float azimuth) noexcept
{
    const double a = (static_cast<double>(std::clamp(azimuth, -179.0f, 180.0f)) + 90.0) * kPi / 180.0;
    const float alpha = 1.05f + 0.95f * static_cast<float>(std::cos(a));
    const float b0 = (c + alpha) / (c + 1.0f);
    const float b1 = (c - alpha) / (c + 1.0f);
    const float a1 = -(1.0f - c) / (c + 1.0f);
    ear.setTargets(1.0f, a1, b0, b1);
}

void HeadShadow::setDirection(float azimuth) noexcept
{
    if (!std::isfinite(azimuth))
        return;
    setEar(left, azimuth);
    setEar(right, -azimuth);
}

void HeadShadow::process(float* l, float* r, int numSamples) noexcept
{
    left.process(l, numSamples);
    right.process(r, numSamples);
}

} // namespace QLN
