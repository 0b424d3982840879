/*
 * Turns a distance into a gain and applies it to a buffer in place. The distance gain is stored
 * when the distance is updated; the mode and the level multiplier are combined with it only when a
 * block is processed, so a change to either is heard without a new distance.
 */
#include "source/DistanceAttenuation.h"

#include "core/Checks.h"
#include "renderer/Exceptions.h"

#include <cmath>

namespace QLN
{

namespace
{

constexpr float kSmallestDistance = 1e-8f;

} // namespace

DistanceAttenuation::DistanceAttenuation(int bufferSize)
    : maxBufferSize(checkedBufferSize(bufferSize, 22, "DistanceAttenuation")), ramp(maxBufferSize)
{
}

void DistanceAttenuation::setMode(int newMode) noexcept
{
    mode = newMode;
    bypass = newMode == 2;
    useCustomGain = newMode == 3;
}

void DistanceAttenuation::update(float d) noexcept
{
    // NaN needs its own test: it would fail the comparison below and pass through.
    if (std::isnan(d))
        d = 1.0f;
    else if (d < kSmallestDistance)
        d = kSmallestDistance;
    distance = d;

    // NaN properties fail these tests too and take the guard values.
    const float minDistance = props.minDistance > 0.0f ? props.minDistance : kSmallestDistance;
    const float maxDistance = props.maxDistance > 0.0f ? props.maxDistance : kSmallestDistance;
    const float rolloff = props.rolloff >= 0.01f ? props.rolloff : 0.01f;

    float g = attenuationGain;
    if (mode == 0)
    {
        mutedBeyondMax = false;
        if (d <= minDistance)
            g = 1.0f;
        else if (d >= maxDistance)
        {
            mutedBeyondMax = props.muteBeyondMax;
            // Unmuted, the level holds at its value for the maximum distance: 1 / 1000 at rolloff
            // 1 gives 0.001.
            g = props.muteBeyondMax ? 0.0f : std::pow(minDistance / maxDistance, rolloff);
        }
        else
            g = std::pow(minDistance / d, rolloff);
    }
    else if (mode == 1)
    {
        mutedBeyondMax = false;
        if (d <= minDistance)
            g = 1.0f;
        else if (d >= maxDistance)
        {
            mutedBeyondMax = true;
            g = 0.0f;
        }
        else
            g = 1.0f - d / maxDistance;
    }
    if (mode == 0 || mode == 1)
    {
        // A maximum below the minimum can push the power above 1: with 10 and 5 at rolloff 1, a
        // distance of 12 gives 2, limited here to 1.
        if (!(g <= 1.0f)) // also catches a NaN from extreme properties
            g = std::isnan(g) ? 0.0f : 1.0f;
    }
    attenuationGain = g;
}

float DistanceAttenuation::getTargetGain() const noexcept
{
    float factor = attenuationGain;
    if (bypass)
        factor = 1.0f;
    if (useCustomGain)
        factor = customGain;
    return gain * factor;
}

void DistanceAttenuation::process(float* buffer, int n) noexcept
{
    // The target is set once for the whole call, so with room for 256 samples a block of 600 runs
    // as 256, 256 and 88 towards the same gain.
    ramp.setGain(getTargetGain());
    // The ramp holds one block of scratch: a longer block ramps in its first part and keeps the new gain
    // after it.
    while (n > 0)
    {
        const int chunk = n < maxBufferSize ? n : maxBufferSize;
        ramp.process(buffer, buffer, chunk);
        buffer += chunk;
        n -= chunk;
    }
}

} // namespace QLN
