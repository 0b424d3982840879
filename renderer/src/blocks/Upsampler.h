#pragma once

#include "dsp/AlignedBuffer.h"
#include "dsp/FirFilter.h"

#include <array>
#include <memory>

namespace QLN
{

/** Integer-ratio interpolation for true-peak measurement. Ratio 1 copies; ratios 2 and 4 insert ratio - 1
    zeros after every sample and low-pass the result with a 41-tap Kaiser-windowed sinc (beta 8) whose gain
    at zero frequency is the ratio. The filter delays the signal by 20 output samples. */
class Upsampler
{
  public:
    static constexpr int kNumTaps = 41;

    /** Throws std::runtime_error ("Unsupported upsample ratio") for ratios other than 1, 2 and 4. */
    Upsampler(int ratio, int maxBufferSize);

    /** Writes numSamples x ratio samples (numSamples limited to [0, maxBufferSize]); output and input must
        not overlap. */
    void process(float* output, const float* input, int numSamples) noexcept;

    int getLatency() const noexcept { return 20; }
    int getRatio() const noexcept { return ratio; }

    /** The taps in use (41 values; null when passing through). */
    const float* getTaps() const noexcept { return passThrough ? nullptr : taps; }

    /** The full 41-tap responses for ratios 4 and 2. */
    static const std::array<float, kNumTaps>& ratio4Taps() noexcept;
    static const std::array<float, kNumTaps>& ratio2Taps() noexcept;

  private:
    bool passThrough;
    std::unique_ptr<FirFilter> filter;
    int ratio;
    int maxBufferSize;
    const float* taps = nullptr;
    AlignedBuffer stuffed;
};

} // namespace QLN
