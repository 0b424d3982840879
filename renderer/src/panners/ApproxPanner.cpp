/*
 * Filters in place the two ear copies that EarCopyPanner makes, using one head shadow that
 * setDirection() steers by azimuth.
 */
#include "panners/ApproxPanner.h"

#include <algorithm>

namespace QLN
{

ApproxPanner::ApproxPanner(float sampleRate, int bufferSize, bool halfRate, bool glide)
    : EarCopyPanner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      headShadow(halfRate ? sampleRate * 0.5f : sampleRate, glide)
{
}

void ApproxPanner::setDirection(float az, float) noexcept
{
    // A NaN azimuth falls back to the last finite one.
    azimuth = finiteOr(az, azimuth);
    headShadow.setDirection(azimuth);
}

void ApproxPanner::renderEars(float* left, float* right, int n) noexcept
{
    headShadow.process(left, right, n);
}

} // namespace QLN
