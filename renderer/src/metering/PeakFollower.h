#pragma once

#include "blocks/Upsampler.h"

#include "dsp/AlignedBuffer.h"

#include <atomic>

namespace QLN
{

/** True peak of one channel: each block is upsampled to about 192 kHz and its largest magnitude kept in a
    ring of block peaks covering about 200 ms. getPeak() is the largest entry of the ring, getMaxPeak() the
    largest block peak since construction or resetMaxPeak(). Values are linear. A sample that is not a
    finite number counts as silence (0).

    process() runs on one thread; the getters and resetMaxPeak() may run on any other. */
class PeakFollower
{
  public:
    /** The upsampling ratio is 192000 / sampleRate (integer division). Throws std::runtime_error
        ("Unsupported upsample ratio") unless that is 1, 2 or 4, SampleRateException for a rate <= 0 and
        BufferSizeException for a maxBufferSize < 1. */
    PeakFollower(int sampleRate, int maxBufferSize);

    /** Measures numSamples samples (limited to [0, maxBufferSize]); an empty block pushes a peak of 0. */
    void process(const float* samples, int numSamples) noexcept;

    /** Back to the state of construction except the maximum: the ring and the interpolator cleared, the
        peak 0. On the thread that runs process() only. */
    void restart() noexcept;

    /** Sets the published peak to 0 (from any thread); the next process() publishes it again. */
    void clearReadings() noexcept { peak.store(0.0f); }

    float getPeak() const noexcept { return peak.load(); }
    float getMaxPeak() const noexcept { return maxPeak.load(); }
    void resetMaxPeak() noexcept { maxPeak.store(0.0f); }

    int getRatio() const noexcept { return ratio; }
    int getWindowBlocks() const noexcept { return windowBlocks; }

  private:
    int sampleRate;
    int maxBufferSize;
    int ratio;
    int windowBlocks;
    int windowIndex = 0;
    std::atomic<float> peak{0.0f};
    std::atomic<float> maxPeak{0.0f};
    AlignedBuffer input; // the block with the samples that are not finite set to 0
    AlignedBuffer upsampled;
    AlignedBuffer blockPeaks;
    Upsampler upsampler;
};

/** Largest |x[i]| for i < n; 0 when n <= 0. */
float absoluteMaximum(const float* x, int n) noexcept;

/** Runs an upsampler over enough zeros to clear what it keeps of earlier blocks, so that it goes on as if
    newly built. The output is scratch: at least min(maxBufferSize, 32) x ratio floats. */
void clearUpsamplerHistory(Upsampler& upsampler, int maxBufferSize, float* scratch) noexcept;

/** 192000 / sampleRate for positive rates; throws SampleRateException (named after place) otherwise. */
int truePeakRatio(int sampleRate, const char* place);

} // namespace QLN
