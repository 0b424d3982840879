/*
 * Turns a source azimuth into coefficients for one first-order section per ear, the right ear
 * using the left ear's formula on the negated azimuth, then filters both signals in place, alone
 * or in one pass with the interaural delay.
 */
#include "hrtf/HeadShadow.h"

#include "hrtf/HeadModel.h"
#include "hrtf/Itd.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

using HeadModel::kHeadFactor;

} // namespace

HeadShadow::HeadShadow(float sampleRate, bool glide)
    : c(kHeadFactor / checkedFiniteSampleRate(sampleRate, 34, "HeadShadow")),
      left(HeadModel::makeEarSection(sampleRate, glide, 0.6f)),
      right(HeadModel::makeEarSection(sampleRate, glide, 0.6f))
{
    // The sections start on these straight-ahead coefficients, so with glide even the caller's
    // first direction is glided to.
    setDirection(0.0f);
}

void HeadShadow::setEar(InterpolatedFirstOrder& ear, float azimuth) noexcept
{
    const double a = (static_cast<double>(std::clamp(azimuth, -179.0f, 180.0f)) + 90.0) * kPi / 180.0;
    // For azimuth 90 the left ear has a = 180 degrees and alpha 0.1 (treble cut), the right a = 0
    // and alpha 2 (treble boost).
    const float alpha = 1.05f + 0.95f * static_cast<float>(std::cos(a));
    const float b0 = (c + alpha) / (c + 1.0f);
    const float b1 = (c - alpha) / (c + 1.0f);
    const float a1 = -(1.0f - c) / (c + 1.0f);
    ear.setTargets(1.0f, a1, b0, b1);
}

void HeadShadow::setDirection(float azimuth) noexcept
{
    // std::clamp passes NaN through, so without this check it would reach the coefficients.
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

void HeadShadow::processThenDelay(Itd& itd, float* l, float* r, int numSamples) noexcept
{
    const auto delays = itd.lanes(l, r);
    // Each ear's shadow is listed ahead of the delays, matching process followed by itd.process.
    const InterpolatedFirstOrder::Lane lanes[4] = {{&left, l}, {&right, r}, delays[0], delays[1]};
    InterpolatedFirstOrder::processTogether(lanes, numSamples);
}

} // namespace QLN
