/*
 * Moves a channel's gain in a straight line from its current value to a target, across as many
 * blocks as the ramp needs. The setters only store a target and a frame count; apply, or skip for
 * unread audio, uses up those frames and stores the gain reached. The next block carries on from
 * there.
 */
#include "ChannelGainRamp.h"

#include <algorithm>

namespace QLN
{

ChannelGainRamp::ChannelGainRamp(int length) noexcept : rampLength(length), remaining(length) {}

void ChannelGainRamp::setTarget(float value) noexcept
{
    target.store(value, std::memory_order_relaxed);
    remaining.store(std::max(rampLength, 0), std::memory_order_relaxed);
}

void ChannelGainRamp::setTarget(float value, int rampFrames, bool finishRunningRamp) noexcept
{
    // Without this jump the new ramp starts from wherever the running one had got to.
    if (finishRunningRamp)
        current.store(target.load(std::memory_order_relaxed), std::memory_order_relaxed);
    target.store(std::max(value, 0.0f), std::memory_order_relaxed);
    remaining.store(std::max(rampLength, rampFrames), std::memory_order_relaxed);
}

void ChannelGainRamp::apply(const float* in, float* out, int n) noexcept
{
    if (n <= 0)
        return;
    float gain = current.load(std::memory_order_relaxed);
    const int left = remaining.load(std::memory_order_relaxed);
    // A settled gain of 1 in place changes no sample (x * 1 is x).
    if (left <= 0 && gain == 1.0f && in == out)
        return;
    const int k = std::min(n, left);
    if (left > 0)
    {
        // This block's share of the remaining way: from gain 1 to target 0 with 512 frames left, a
        // block of 128 changes the gain by -0.25, leaving 0.75 and 384 frames.
        const float change = (target.load(std::memory_order_relaxed) - gain) / static_cast<float>(left) *
                             static_cast<float>(k);
        const float step = (std::max(gain + change, 0.0f) - gain) / static_cast<float>(k);
        for (int i = 0; i < k; ++i)
            out[i] = in[i] * (gain + static_cast<float>(i) * step);
        remaining.store(left - k, std::memory_order_relaxed);
        gain += change;
        current.store(gain, std::memory_order_relaxed);
    }
    // Frames past the end of the ramp, or the whole block when k is not positive, get the settled
    // gain.
    for (int i = std::max(k, 0); i < n; ++i)
        out[i] = in[i] * gain;
}

void ChannelGainRamp::skip(int n) noexcept
{
    const int left = remaining.load(std::memory_order_relaxed);
    if (n <= 0 || left <= 0)
        return;
    // The same arithmetic as apply's, so that the gain lands where apply would have left it.
    const float gain = current.load(std::memory_order_relaxed);
    const int k = std::min(n, left);
    const float change =
        (target.load(std::memory_order_relaxed) - gain) / static_cast<float>(left) * static_cast<float>(k);
    remaining.store(left - k, std::memory_order_relaxed);
    current.store(gain + change, std::memory_order_relaxed);
}

} // namespace QLN
