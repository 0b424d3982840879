/*
 * Spreads one input over the ambisonic channels with a gain per channel that ramps across each
 * block. setDirection() and setSpread() only recompute the target gains from the encoder's
 * coefficients and the order weights. The next render() or renderAdding() moves from the previous
 * gains to these targets and then stores them as the new start. render() overwrites its outputs,
 * while renderAdding() mixes into them with a fade gain, eight or four samples at a time with the
 * same rounding.
 */
#include "panners/AmbiPanner.h"

#include "dsp/DspOps.h"
#include "panners/AmbiRamps.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace QLN
{

namespace
{

/** out[i] += input[i] * (start + delta * i), times gain when scaled: the products rounded one by one as
    render() and the fade's scaling round them, four samples at a time. */
template <bool scaled>
void addRamp(const float* input, float* out, int n, float start, float delta, float gain) noexcept
{
    const __m128 startV = _mm_set1_ps(start);
    const __m128 deltaV = _mm_set1_ps(delta);
    const __m128 gainV = _mm_set1_ps(gain);
    const __m128 four = _mm_set1_ps(4.0f);
    __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); // exact: blocks are far shorter than 2^24
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // The gain is computed from the index instead of adding delta repeatedly. Repeated adding
        // would pile up rounding errors and no longer match the tail and the eight-wide path.
        __m128 v = _mm_mul_ps(_mm_loadu_ps(input + i), _mm_add_ps(startV, _mm_mul_ps(deltaV, index)));
        if (scaled)
            v = _mm_mul_ps(v, gainV);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), v));
        index = _mm_add_ps(index, four);
    }
    // The tail goes on at the same index: for n = 10 it handles samples 8 and 9.
    ambiramps::addTail<scaled>(input, out, i, n, start, delta, gain);
}

} // namespace

AmbiPanner::AmbiPanner(float sampleRate, int bufferSize, bool halfRate, AmbisonicsFormat format_)
    : Panner(sampleRate, halfRate ? bufferSize / 2 : bufferSize, ambisonicChannelCount(format_)),
      format(format_), encoder(static_cast<int>(format_)),
      wide(DspOps::hasAvx2() != 0 && numOutputChannels <= kMaxRampChannels)
{
    const auto n = static_cast<std::size_t>(numOutputChannels);
    channelOrders.resize(n);
    // The order indexes the four entries of orderWeights, so it must stay within 0 to 3.
    for (int c = 0; c < numOutputChannels; ++c)
        channelOrders[static_cast<std::size_t>(c)] = std::clamp(encoder.getChannelOrder(c), 0, 3);
    previous.assign(n, 0.0f);
    // targets needs its size before the setters below run, because updateTargets() loops over that
    // size.
    targets.assign(n, 0.0f);
    setSpread(0.0f);
    setDirection(0.0f, 0.0f);
}

void AmbiPanner::setDirection(float az, float el) noexcept
{
    azimuth = finiteOr(az, azimuth);
    elevation = finiteOr(el, elevation);
    const auto angles = SphericalHarmonicEncoder::anglesOf(azimuth, elevation, usesHybridFrame(format));
    encoder.setDirection(static_cast<float>(angles.azimuth), static_cast<float>(angles.polar));
    updateTargets();
}

void AmbiPanner::setSpread(float s) noexcept
{
    spread = finiteOr(s, spread);
    const double limited =
        std::clamp(static_cast<double>(spread), -double(kSpreadLimit), double(kSpreadLimit));
    for (int l = 0; l < 4; ++l)
    {
        // A spread of 0.5 gives 1.15, 0.825, 0.5 and 0.175 for orders 0 to 3. At spread 1, order 3
        // comes to -0.65 and is cut to 0; a negative weight would invert that order's channels.
        const double w = (2.0 - l) * 0.65 * limited + (1.0 - limited);
        orderWeights[static_cast<std::size_t>(l)] = static_cast<float>(std::max(0.0, w));
    }
    updateTargets();
}

void AmbiPanner::updateTargets() noexcept
{
    // previous stays untouched, so several changes between two blocks make a single ramp to the
    // last targets.
    const float* coefficients = encoder.getCoefficients();
    for (std::size_t c = 0; c < targets.size(); ++c)
        targets[c] = coefficients[c] * orderWeights[static_cast<std::size_t>(channelOrders[c])];
}

void AmbiPanner::render(const float* input, float* const* out, int n) noexcept
{
    // Each channel is written as input times a gain ramp (out = 0 + input * gain); a channel that is the
    // input itself is written last.
    int aliased = -1;
    const auto length = static_cast<float>(n);
    // The extra last pass handles the channel that shares the input's memory. Written earlier, it
    // would replace the samples the remaining channels still have to read.
    for (int k = 0; k <= numOutputChannels; ++k)
    {
        int c = k;
        if (k == numOutputChannels)
        {
            if (aliased < 0)
                break;
            c = aliased;
        }
        else if (out[c] == input)
        {
            aliased = c;
            continue;
        }
        float* channel = out[c];
        const float start = previous[static_cast<std::size_t>(c)];
        // Dividing by the length leaves the target for the next block's first sample: from 0 to 1
        // over four samples the gains are 0, 0.25, 0.5 and 0.75.
        const float delta = (targets[static_cast<std::size_t>(c)] - start) / length;
        for (int i = 0; i < n; ++i)
            channel[i] = input[i] * (start + delta * static_cast<float>(i));
    }
    // The exact targets are stored, not a computed end of the ramp, so rounding does not carry
    // over between blocks.
    std::copy(targets.begin(), targets.end(), previous.begin());
}

void AmbiPanner::renderAdding(const float* input, float* const* out, int n, float fadeGain) noexcept
{
    const auto length = static_cast<float>(n);
    if (wide)
    {
        // The fixed size is enough because the constructor sets wide only for at most
        // kMaxRampChannels outputs.
        std::array<float, kMaxRampChannels> deltas{};
        for (int c = 0; c < numOutputChannels; ++c)
            deltas[static_cast<std::size_t>(c)] =
                (targets[static_cast<std::size_t>(c)] - previous[static_cast<std::size_t>(c)]) / length;
        ambiramps::addAvx(input, out, numOutputChannels, n, previous.data(), deltas.data(), fadeGain);
        // This must follow addAvx(), which reads previous as the start gains.
        std::copy(targets.begin(), targets.end(), previous.begin());
        return;
    }
    // Unlike render(), this loop defers no channel: an output sharing the input's memory would
    // change what later channels read.
    for (int c = 0; c < numOutputChannels; ++c)
    {
        const float start = previous[static_cast<std::size_t>(c)];
        const float delta = (targets[static_cast<std::size_t>(c)] - start) / length;
        // A full fade gain is no multiplication, as in the fade's scaling.
        if (fadeGain == 1.0f)
            addRamp<false>(input, out[c], n, start, delta, fadeGain);
        else
            addRamp<true>(input, out[c], n, start, delta, fadeGain);
    }
    std::copy(targets.begin(), targets.end(), previous.begin());
}

} // namespace QLN
