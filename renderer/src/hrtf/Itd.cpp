#include "hrtf/Itd.h"

#include "hrtf/HeadModel.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

using HeadModel::kHeadFactor;

} // namespace

Itd::Itd(float sampleRate_, bool glide)
    : sampleRate(checkedFiniteSampleRate(sampleRate_, 127, "Itd")),
      left(HeadModel::makeEarSection(sampleRate, glide, 0.05f)),
      right(HeadModel::makeEarSection(sampleRate, glide, 0.05f))
{
    setDirection(0.0f, 0.0f);
}

float Itd::delayFor(float azimuth, float elevation) const noexcept
{
    double a = static_cast<double>(std::clamp(azimuth, -179.0f, 180.0f)) + 90.0;
    // The angle between the source and the ear lies in [-180, 180]; behind the head a reaches 270, which
    // the formula would read as a path longer than half the head's circumference.
    if (a > 180.0)
        a -= 360.0;
    const double e = static_cast<double>(std::clamp(elevation, -89.0f, 90.0f)) * kPi / 180.0;
    const double scale = static_cast<double>(sampleRate) / kHeadFactor * std::cos(e);
    const double t = std::fabs(a) < 90.0 ? (1.0 - std::cos(a * kPi / 180.0)) * scale
                                         : ((std::fabs(a) - 90.0) * kPi / 180.0 + 1.0) * scale;
    return std::max(static_cast<float>(t), kMinimumDelay);
}

void Itd::setEar(InterpolatedFirstOrder& ear, float t) noexcept
{
    const float f = (1.0f - t) / (1.0f + t);
    ear.setTargets(1.0f, f, f, 1.0f);
}

void Itd::setDirection(float azimuth, float elevation) noexcept
{
    if (!std::isfinite(azimuth) || !std::isfinite(elevation))
        return;
    setEar(left, delayFor(azimuth, elevation));
    setEar(right, delayFor(-azimuth, elevation));
}

void Itd::process(float* l, float* r, int numSamples) noexcept
{
    left.process(l, numSamples);
    right.process(r, numSamples);
}

} // namespace QLN
