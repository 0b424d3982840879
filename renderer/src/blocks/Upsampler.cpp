/*
 * Raises the sample rate by zero-stuffing and filtering, or copies when the ratio is 1. The
 * constructor checks the ratio, picks a tap table and builds the filter; process() then spreads
 * the input into the scratch buffer and filters that into the output. The tap tables are mirrored
 * from their halves on first use and shared by all instances.
 */
#include "blocks/Upsampler.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace QLN
{

namespace
{

// Centre tap first, then outwards; the responses are symmetric.
constexpr float kHalf4[21] = {1.0001f,    0.89199f,    0.61323f,   0.27577f,    0.0f,      -0.14203f,
                              -0.15044f,  -0.080222f,  0.0f,       0.045086f,   0.046982f, 0.024045f,
                              0.0f,       -0.011711f,  -0.011016f, -0.0049664f, 0.0f,      0.001686f,
                              0.0012076f, 0.00036406f, 0.0f};
// Apart from the centre, taps at even distances are 0, so at ratio 2 the input samples come
// through unchanged between the interpolated ones.
constexpr float kHalf2[21] = {1.0f, 0.6307f,    0.0f, -0.19499f,    0.0f, 0.10043f,   0.0f, -0.056723f,
                              0.0f, 0.031879f,  0.0f, -0.017002f,   0.0f, 0.0082803f, 0.0f, -0.0035116f,
                              0.0f, 0.0011921f, 0.0f, -0.00025742f, 0.0f};

std::array<float, Upsampler::kNumTaps> symmetric(const float (&half)[21]) noexcept
{
    std::array<float, Upsampler::kNumTaps> taps{};
    // half[3] lands on taps 17 and 23; k = 0 writes the centre tap 20 twice.
    for (int k = 0; k <= 20; ++k)
        taps[static_cast<std::size_t>(20 + k)] = taps[static_cast<std::size_t>(20 - k)] = half[k];
    return taps;
}

int checkedRatio(int ratio)
{
    if (ratio != 1 && ratio != 2 && ratio != 4)
        throw std::runtime_error("Unsupported upsample ratio");
    return ratio;
}

} // namespace

const std::array<float, Upsampler::kNumTaps>& Upsampler::ratio4Taps() noexcept
{
    static const auto taps = symmetric(kHalf4);
    return taps;
}

const std::array<float, Upsampler::kNumTaps>& Upsampler::ratio2Taps() noexcept
{
    static const auto taps = symmetric(kHalf2);
    return taps;
}

// passThrough is declared first, so a bad ratio throws before the scratch buffer is sized.
Upsampler::Upsampler(int upsampleRatio, int bufferSize)
    : passThrough(checkedRatio(upsampleRatio) == 1), ratio(upsampleRatio),
      maxBufferSize(std::max(bufferSize, 0)),
      stuffed(passThrough ? 1 : std::max(upsampleRatio * bufferSize, 1))
{
    if (!passThrough)
    {
        taps = (ratio == 4 ? ratio4Taps() : ratio2Taps()).data();
        filter = std::make_unique<FirFilter>(taps, kNumTaps);
    }
}

void Upsampler::process(float* output, const float* input, int numSamples) noexcept
{
    numSamples = std::min(numSamples, maxBufferSize);
    if (numSamples <= 0)
        return;
    if (passThrough)
    {
        std::memcpy(output, input, sizeof(float) * static_cast<std::size_t>(numSamples));
        return;
    }
    const int n = numSamples * ratio;
    // The scatter fills one slot in every ratio, so the last block's samples must be cleared
    // first: at ratio 4, a b becomes a 0 0 0 b 0 0 0.
    std::memset(stuffed.data(), 0, sizeof(float) * static_cast<std::size_t>(n));
    scatterStrided(stuffed.data(), input, numSamples, ratio, 0);
    filter->process(stuffed.data(), output, static_cast<std::size_t>(n));
}

} // namespace QLN
