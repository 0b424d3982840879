/*
 * Turns a source's signal down and dulls it in place as the listener leaves its cone. New
 * parameters are only stored and flagged; the next enabled block derives the angle, the cone gain,
 * the target gain and two high-shelf designs from them. It then ramps to the target and runs the
 * shelves.
 */
#include "source/Directivity.h"

#include "dsp/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

bool sameVector(const Vector3& a, const Vector3& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The comparison is exact. A NaN is unequal to itself, so parameters holding one count as changed
// on every call.
bool sameParameters(const DirectivityParameters& a, const DirectivityParameters& b) noexcept
{
    return a.orientation == b.orientation && a.effectLevel == b.effectLevel &&
           a.filterScale == b.filterScale && a.coverageAngle == b.coverageAngle &&
           sameVector(a.sourceToListener, b.sourceToListener) && sameVector(a.forward, b.forward);
}

float clampOrLow(float value, float low, float high) noexcept
{
    if (!(value >= low)) // NaN takes the low end
        return low;
    return value > high ? high : value;
}

} // namespace

Directivity::Directivity(float rate, bool on) noexcept
    : sampleRate(rate), enabled(on), shelf1(rate, Biquad::HighShelf), shelf2(rate, Biquad::HighShelf)
{
}

void Directivity::setParameters(const DirectivityParameters& parameters) noexcept
{
    if (sameParameters(parameters, last))
        return;
    last = parameters;
    dirty = true;
    forward = parameters.forward;
    toListener = parameters.sourceToListener;
    effectLevel = clampOrLow(parameters.effectLevel, 0.0f, 1.0f);
    filterScale = parameters.filterScale;
    const float coverage = clampOrLow(parameters.coverageAngle, 0.0f, 360.0f);
    halfCoverage = std::max(coverage * 0.5f, 0.1f);
}

float Directivity::angleBetween(const Vector3& a, const Vector3& b) noexcept
{
    const double ax = a.x, ay = a.y, az = a.z;
    const double bx = b.x, by = b.y, bz = b.z;
    const double la = std::sqrt(ax * ax + ay * ay + az * az);
    const double lb = std::sqrt(bx * bx + by * by + bz * bz);
    // Without a usable direction the angle counts as on axis, so the cone leaves the level alone.
    if (!(la > 0.0) || !(lb > 0.0) || !std::isfinite(la) || !std::isfinite(lb))
        return 0.0f;
    double c = (ax * bx + ay * by + az * bz) / (la * lb);
    c = std::clamp(c, -1.0, 1.0); // rounding can leave the normalised product just outside [-1, 1]
    return static_cast<float>(std::acos(c) * (180.0 / kPi));
}

// At full effect and a half angle of 75, 120 degrees gives t = 0.25 and a gain of 1 - 2.5 x 0.25 =
// 0.375; from 147 degrees on it is 0. At effect 0 the floor is 1, so nothing is turned down.
float Directivity::coneGain(float angle, float half, float e) noexcept
{
    const float t = (std::fabs(angle) - half) / 180.0f;
    if (t < 0.0f)
        return 1.0f;
    const float floorGain = std::sqrt(std::max(0.0f, (1.0f - e) * 1.05f - 0.05f));
    const float slope = 1.0f - 2.5f * std::pow(e, 1.5f) * t;
    return std::max(floorGain, slope);
}

void Directivity::recompute() noexcept
{
    dirty = false;
    const float g = coneGain(angleBetween(forward, toListener), halfCoverage, effectLevel);
    const float scale = (filterScale > 0.0f && std::isfinite(filterScale)) ? filterScale : 1.0f;
    filterFrequency = 2000.0f / scale;
    targetGain = g * g;
    // Both shelves deepen with the unsquared cone gain: g = 0.375 gives a target gain of about
    // 0.14 and a shelf value of -45.
    const float u = 1.0f - g;
    // A design the section refuses (a corner at or above Nyquist) keeps the previous one; a section that
    // never got a design stays out of the path instead of muting it.
    shelf1Ready = shelf1.design(filterFrequency, 0.6f * u + 0.05f, -72.0f * u) || shelf1Ready;
    shelf2Ready =
        shelf2.design(10.0f * filterFrequency, std::max(0.01f, 0.6f * u), -72.0f * u) || shelf2Ready;
}

void Directivity::process(float* buffer, int n) noexcept
{
    if (!enabled || n <= 0)
        return;
    if (dirty)
        recompute();

    // currentGain moves only in enabled blocks, so after a disabled stretch the ramp resumes from
    // the last gain applied.
    const float from = currentGain;
    const float to = targetGain;
    if (from == to)
    {
        for (int i = 0; i < n; ++i)
            buffer[i] *= to;
    }
    else
    {
        // Linear from the last block's gain (first sample) to the new one (last sample).
        const double step = n > 1 ? 1.0 / static_cast<double>(n - 1) : 1.0;
        double t = n > 1 ? 0.0 : 1.0;
        for (int i = 0; i < n; ++i, t += step)
            buffer[i] *= static_cast<float>(from + (to - from) * std::min(t, 1.0));
    }
    currentGain = to;

    if (shelf1Ready)
        shelf1.process(buffer, buffer, n);
    // The second shelf runs only while its corner, ten times filterFrequency, lies below 0.4 of
    // the sample rate: at a filter scale of 1 that takes a rate above 50000.
    if (shelf2Ready && sampleRate > 25.0f * filterFrequency)
        shelf2.process(buffer, buffer, n);
}

} // namespace QLN
