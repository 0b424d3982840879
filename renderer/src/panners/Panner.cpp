/*
 * Wraps the render() of each panner type in shared buffer checks, length limits and the block
 * fade. The process variants go through checkBuffers() first, so a rejected call touches no
 * output. The fade gain is only read here: the owner has to call advanceFade() for a block before
 * the faded variants use it.
 */
#include "panners/Panner.h"

#include "renderer/CoreError.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace QLN
{

Panner::Panner(float fadeRate, int blockSize_, int numOutputChannels_) noexcept
    : numOutputChannels(numOutputChannels_), blockSize(blockSize_), fadeLength(samplesFor(0.1, fadeRate))
{
    fade.setLength(fadeLength);
}

int Panner::checkBuffers(const AudioBuffer<float>& in, const AudioBuffer<float>& out, int inChannel,
                         const float*& input, int& numSamples) const noexcept
{
    if (in.channels == nullptr || inChannel < 0 || inChannel >= in.numChannels ||
        in.channels[inChannel] == nullptr)
        return static_cast<int>(CoreError::NullChannel);
    if (out.numChannels < numOutputChannels)
        return static_cast<int>(CoreError::NotEnoughChannels);
    // Output pointers are checked even when the block turns out empty, so a null one is an error
    // at any length.
    for (int c = 0; c < numOutputChannels; ++c)
        if (out.channels == nullptr || out.channels[c] == nullptr)
            return static_cast<int>(CoreError::NullChannel);
    input = in.channels[inChannel];
    // A request for 512 samples with 256 in and 480 out gives 256; a negative count gives 0.
    numSamples = std::max(0, std::min(numSamples, std::min(in.numSamples, out.numSamples)));
    return 0;
}

int Panner::processCounted(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                           int inChannel, int& rendered) noexcept
{
    const float* input = nullptr;
    rendered = numSamples;
    if (const int error = checkBuffers(in, out, inChannel, input, rendered))
        return error;
    if (rendered > 0)
        render(input, out.channels, rendered);
    return 0;
}

int Panner::process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                    int inChannel) noexcept
{
    int rendered = 0;
    return processCounted(in, out, numSamples, inChannel, rendered);
}

int Panner::processFaded(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                         int inChannel) noexcept
{
    int rendered = 0;
    const int result = processCounted(in, out, numSamples, inChannel, rendered);
    // Scales only the samples just rendered, not the requested count, so older content beyond them
    // keeps its level.
    if (result == 0)
        applyFadeGain(out, numOutputChannels, rendered);
    return result;
}

int Panner::processFadedAdding(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                               int inChannel) noexcept
{
    const float* input = nullptr;
    int n = numSamples;
    if (const int error = checkBuffers(in, out, inChannel, input, n))
        return error;
    // The base renderAdding() does nothing, so without this test such a panner would report
    // success in silence.
    if (!addsInPlace())
        return static_cast<int>(CoreError::NullChannel);
    // Adding into the input would change samples that are still to be read for another channel.
    for (int c = 0; c < numOutputChannels; ++c)
        if (out.channels[c] == input)
            return static_cast<int>(CoreError::NullChannel);
    if (n > 0)
        renderAdding(input, out.channels, n, fade.getGain());
    return 0;
}

void Panner::copyToEars(const float* input, float* left, float* right, int n) noexcept
{
    // std::copy must not write to the start of its own source range, so an ear that is the input
    // is skipped.
    if (input != right)
        std::copy(input, input + n, right);
    if (input != left)
        std::copy(input, input + n, left);
}

int Panner::samplesFor(double seconds, double rate) noexcept
{
    // At 11025, 0.1 s is 1102.5 and becomes 1102. The limit is applied in double because
    // converting an out-of-range value to int is undefined.
    const double n = std::trunc(rate * seconds);
    if (!(n >= 1.0)) // also a NaN rate
        return 1;
    return n >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

} // namespace QLN
