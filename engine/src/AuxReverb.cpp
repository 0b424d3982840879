/*
 * Adds reverberation to a stereo block in place. The constructor sizes the delay lines and work
 * arrays, so processing needs no allocation. The setters publish clamped values through atomics,
 * which process reads once per block. Each channel then runs through its own filter chain, and the
 * two results are blended with the dry signal and cross-fed to set the width. Filter state stays
 * in the chains between blocks, so a tail continues across calls.
 */
#include "AuxReverb.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
constexpr int kStereoSpread = 23;
// Lengths at 44100 Hz, in processing order.
constexpr int kCombLengths[AuxReverb::numCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassLengths[AuxReverb::numAllpasses] = {556, 441, 341, 225};

int scaledLength(int length44k, float sampleRate) noexcept
{
    const double scaled = static_cast<double>(length44k) * static_cast<double>(sampleRate) / 44100.0;
    // Truncates: 1116 at 48000 Hz gives 1214. At least one element is needed because run reads a
    // delay line before wrapping its index.
    return std::max(1, static_cast<int>(scaled));
}

float clampUnit(float x) noexcept
{
    // NaN fails both comparisons below and would pass through the clamp unchanged.
    if (std::isnan(x))
        return 0.0f;
    return std::min(std::max(x, 0.0f), 1.0f);
}
} // namespace

AuxReverb::AuxReverb(float sampleRate, int maxFrames) : bufferSize(std::max(maxFrames, 0))
{
    for (int c = 0; c < 2; ++c)
    {
        const int spread = c == 0 ? 0 : kStereoSpread;
        for (int i = 0; i < numCombs; ++i)
            chains[c].combs[i].buffer.assign(
                static_cast<std::size_t>(scaledLength(kCombLengths[i] + spread, sampleRate)), 0.0f);
        for (int i = 0; i < numAllpasses; ++i)
            chains[c].allpasses[i].buffer.assign(
                static_cast<std::size_t>(scaledLength(kAllpassLengths[i] + spread, sampleRate)), 0.0f);
    }
    for (auto* v : {&scaledLeft, &scaledRight, &reverbLeft, &reverbRight})
        v->assign(static_cast<std::size_t>(bufferSize), 0.0f);
    // Replaces the initial mix of 0, so wet and dry both start at about 0.707.
    setMix(0.5f);
}

int AuxReverb::getCombLength(int channel, int index) const noexcept
{
    return static_cast<int>(chains[channel].combs[index].buffer.size());
}

int AuxReverb::getAllpassLength(int channel, int index) const noexcept
{
    return static_cast<int>(chains[channel].allpasses[index].buffer.size());
}

void AuxReverb::setMix(float value) noexcept
{
    mix.store(clampUnit(value));
}

void AuxReverb::setRoomSize(float value) noexcept
{
    // One copy serves the getter, the other the combs; from the first call on they agree.
    const float x = clampUnit(value);
    roomSize.store(x);
    combFeedback.store(x);
}

void AuxReverb::setDamping(float value) noexcept
{
    const float x = clampUnit(value);
    damping.store(x);
    combDamp1.store(x);
    combDamp2.store(1.0f - x);
}

void AuxReverb::setWidth(float value) noexcept
{
    width.store(clampUnit(value));
}

void AuxReverb::run(Chain& chain, const float* in, float* out, int n, float feedback, float damp1,
                    float damp2) noexcept
{
    for (int s = 0; s < n; ++s)
    {
        const float x = in[s];
        float sum = 0.0f;
        for (Comb& comb : chain.combs)
        {
            float* buffer = comb.buffer.data();
            const float y = buffer[comb.index];
            // One-pole low-pass in the feedback path. The damp factors sum to 1, so damping dulls
            // the tail without changing the loop gain at DC. With feedback 0.8 and damping 0.3, a
            // returning 1.0 is stored again as 0.56.
            comb.filterStore = y * damp2 + comb.filterStore * damp1;
            buffer[comb.index] = x + comb.filterStore * feedback;
            if (++comb.index >= static_cast<int>(comb.buffer.size()))
                comb.index = 0;
            sum += y;
        }
        for (Allpass& allpass : chain.allpasses)
        {
            float* buffer = allpass.buffer.data();
            const float b = buffer[allpass.index];
            // Must precede the next line, which overwrites the stage's input with its output.
            buffer[allpass.index] = sum + b * kAllpassFeedback;
            sum = b - sum;
            if (++allpass.index >= static_cast<int>(allpass.buffer.size()))
                allpass.index = 0;
        }
        out[s] = sum;
    }
}

void AuxReverb::process(float* left, float* right, int numFrames) noexcept
{
    // Frames past bufferSize are left as they came.
    const int n = std::min(numFrames, bufferSize);
    if (n <= 0)
        return;
    const auto count = static_cast<std::size_t>(n);
    // The levels of this block, from the parameters as they stand now.
    const float wet = std::sqrt(mix.load());
    // Equal power: wet and dry squares sum to 1, so a mix of 0.25 gives 0.5 and about 0.866.
    const float dry = std::sqrt(1.0f - wet * wet);
    // Width 0.7 gives 0.85 own channel and 0.15 opposite; width 0 gives equal halves, a mono tail.
    const float e = width.load() * 0.5f + 0.5f;
    const float wet1 = wet * e;
    const float wet2 = wet * (1.0f - e);

    // The reverb input is copied before the dry scaling below overwrites left and right.
    ops.scale(left, kInputGain, scaledLeft.data(), count);
    ops.scale(right, kInputGain, scaledRight.data(), count);
    const float feedback = combFeedback.load(), damp1 = combDamp1.load(), damp2 = combDamp2.load();
    run(chains[0], scaledLeft.data(), reverbLeft.data(), n, feedback, damp1, damp2);
    run(chains[1], scaledRight.data(), reverbRight.data(), n, feedback, damp1, damp2);
    ops.scale(left, dry, left, count);
    ops.scale(right, dry, right, count);
    ops.scaleAdd(reverbRight.data(), wet1, right, right, count);
    ops.scaleAdd(reverbLeft.data(), wet2, right, right, count);
    ops.scaleAdd(reverbLeft.data(), wet1, left, left, count);
    ops.scaleAdd(reverbRight.data(), wet2, left, left, count);
}

} // namespace QLN
