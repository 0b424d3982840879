#pragma once

#include "metering/LoudnessHistogram.h"

#include "dsp/AlignedBuffer.h"
#include "dsp/Biquad.h"

#include <array>
#include <atomic>

namespace QLN
{

/** Loudness of one channel: K-weighting, then the sum of squares of every 100 ms hop. Each completed hop
    publishes the momentary mean square (the last 4 hops, 400 ms), enters that block's loudness into the
    histogram when it is above the absolute gate of -70 LUFS, and publishes the short-term mean square (the
    last 30 hops, 3 s). Mean squares include the square of the channel weight.

    A sample that is not a finite number counts as silence (0). A sample so large that the K-weighting
    overflows (near the largest float) makes all the samples of its process() call count as silence, and the
    filters go on from where they were before them. So no input leaves the filters in a state that is not
    finite; a mean square too large for a float reads as infinite until it leaves the windows, and is not
    counted in the histogram.

    process() runs on one thread; the getters and reset() may run on any other. */
class LoudnessChannel
{
  public:
    static constexpr int kNumHops = 30;
    static constexpr float kAbsoluteGate = -70.0f;

    /** The name is not used. Throws std::bad_alloc when memory runs out. */
    LoudnessChannel(int sampleRate, int maxBufferSize, const char* name = nullptr);

    /** Measures numSamples samples (limited to [0, maxBufferSize]). */
    void process(const float* samples, int numSamples) noexcept;

    /** Back to the state of construction (filters at rest, no hops, nothing counted, momentary and
        short-term mean squares 0); the weight stays. On the thread that runs process() only. */
    void restart() noexcept;

    /** Sets the published momentary and short-term mean squares to 0 and clears the histogram; from any
        thread. The hops keep running: the next completed hop publishes values again. */
    void clearReadings() noexcept;

    float getMomentaryMeanSquare() const noexcept { return momentaryMeanSquare.load(); }
    float getShortTermMeanSquare() const noexcept { return shortTermMeanSquare.load(); }

    /** 10 log10(mean square) - 0.691; minus infinity for silence. */
    float getMomentaryLoudness() const noexcept;
    float getShortTermLoudness() const noexcept;

    /** Mean square of the blocks that passed the absolute gate (from the histogram); 0 when none did. */
    float getAbsoluteGatedMeanSquare() const noexcept;

    /** Mean square of the counted blocks at or above the bin 10 LU below the loudness of meanSquare;
        0 when there are none. */
    float getRelativeGatedMeanSquare(float meanSquare) const noexcept;

    /** 10 log10 of the relative-gated mean square for the given mean square (or for this channel's own
        absolute-gated one) - 0.691. */
    float getIntegratedLoudness() const noexcept;
    float getIntegratedLoudness(float meanSquare) const noexcept;

    /** Clears the histogram only; momentary and short-term values keep running. */
    void reset() noexcept { histogram.clear(); }

    void setWeight(float newWeight) noexcept { weight = newWeight; }
    float getWeight() const noexcept { return weight; }

    const LoudnessHistogram& getHistogram() const noexcept { return histogram; }

    /** Samples still missing from the current hop (the hop size right after a hop completed); 0 when the
        rate is too low for hops. A caller that cuts its blocks there sees every hop complete. */
    int samplesUntilHop() const noexcept { return hopSize - hopCount; }

    /** Hops completed since construction. */
    long long getHopsCompleted() const noexcept { return hopsCompleted; }
    int getBlockSize() const noexcept { return blockSize; }
    int getHopSize() const noexcept { return hopSize; }

    /** The K-weighting coefficients (a0, a1, a2, b0, b1, b2) of the shelf and the high-pass stage at a
        rate: the fixed sets at 44100, 48000, 96000 and 192000 Hz, otherwise the two analog stages mapped
        by the bilinear transform (all zero for rates that cannot carry them). */
    static std::array<float, 6> shelfCoefficients(int sampleRate) noexcept;
    static std::array<float, 6> highPassCoefficients(int sampleRate) noexcept;

  private:
    int sampleRate;
    int maxBufferSize;
    int blockSize;
    int hopSize;
    int hopCount = 0;
    long long hopsCompleted = 0;
    int shortTermSize;
    int hopIndex = 0;
    std::array<float, kNumHops> hopSums{};
    float hopSum = 0.0f;
    float weight = 1.0f;
    std::atomic<float> momentaryMeanSquare{0.0f};
    std::atomic<float> shortTermMeanSquare{0.0f};
    AlignedBuffer scratch;
    Biquad shelf;
    Biquad highPass;
    Biquad shelfAtRest; // the stages as built, for restart()
    Biquad highPassAtRest;
    LoudnessHistogram histogram;
};

} // namespace QLN
