#pragma once

#include "dsp/AudioBuffer.h"
#include "platform/Export.h"

#include <atomic>
#include <memory>

namespace QLN
{

class LoudnessChannel;
class LoudnessHistogram;
class PeakFollower;

/** Stereo loudness (momentary 400 ms, short-term 3 s, gated integrated, in LUFS) and true peak. The
    loudness of the pair is that of the sum of both channels' K-weighted mean squares. The integrated
    loudness gates the 400 ms blocks of that sum (every 100 ms, from the first full block on): blocks at or
    below -70 LUFS, and then those more than 10 LU below the mean of the rest, are left out; the value is
    the mean of the kept blocks' own mean squares, above 0 LUFS too.

    A sample that is not a finite number (NaN, plus or minus infinity) counts as silence: it neither stops
    the measurement nor leaves a value that is not finite behind, and the samples around it are measured
    as they are.

    process() runs on the audio thread and allocates nothing; the getters and reset() may run on any other
    thread. */
class OMBRA_EXPORT LoudnessMeter
{
  public:
    /** Both channels get the weight; the name and the flag are not used. The true-peak ratio is
        192000 / sampleRate (integer division): throws std::runtime_error ("Unsupported upsample ratio")
        unless it is 1, 2 or 4, SampleRateException for a rate <= 0, BufferSizeException for a
        maxBufferSize < 1, std::bad_alloc when memory runs out. */
    LoudnessMeter(int sampleRate, int maxBufferSize, float channelWeight = 1.0f, const char* name = nullptr,
                  bool flag = false);
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    /** Measures channel 0 of stereo as the left and channel 1 as the right channel, numSamples samples
        (limited to [0, maxBufferSize] and to the buffer's length). A buffer with fewer than two channels,
        or a null channel, is not measured. */
    void process(const AudioBuffer<float>& stereo, int numSamples) noexcept;

    float getMomentaryLoudness() const noexcept;
    float getShortTermLoudness() const noexcept;
    float getIntegratedLoudness() const noexcept;

    /** Back to the state of a newly built meter: momentary, short-term and integrated loudness read minus
        infinity and the peak 0 at once, and the next process() starts from filters at rest and empty
        windows, measuring exactly as a new meter would. May be called from any thread; a process() running
        at that moment may still publish its readings, the next one starts anew. */
    void reset() noexcept;

    /** 20 log10 of getPeak(). */
    float getPeakDecibels() const noexcept;

    /** The larger true peak of the two channels over the last 200 ms, linear. */
    float getPeak() const noexcept;

    /** Sums over both channels (each channel gated on its own blocks, from the blocks' own mean
        squares). */
    float getMomentaryMeanSquare() const noexcept;
    float getShortTermMeanSquare() const noexcept;
    float getAbsoluteGatedMeanSquare() const noexcept;
    float getRelativeGatedMeanSquare(float meanSquare) const noexcept;

    int getSampleRate() const noexcept { return sampleRate; }
    int getMaxBufferSize() const noexcept { return maxBufferSize; }

  private:
    friend class AmbiMeterImpl; // runs the loudness in its own hop-aligned pieces and resets it

    /** Clears what the getters read (any thread). */
    void clearReadings() noexcept;

    /** Back to the state of construction (audio thread). */
    void restart() noexcept;

    /** Runs restart() when reset() asked for it since the last call (audio thread). */
    void applyPendingReset() noexcept;

    /** The true peak of numSamples samples of both channels (one entry of each follower's window). */
    void measurePeaks(const float* l, const float* r, int numSamples) noexcept;

    /** The loudness of numSamples samples of both channels, cut where hops end so that every summed
        block is counted. */
    void measureLoudness(const float* l, const float* r, int numSamples) noexcept;

    int sampleRate;
    int maxBufferSize;
    std::unique_ptr<LoudnessChannel> left;
    std::unique_ptr<LoudnessChannel> right;
    std::unique_ptr<PeakFollower> leftPeak;
    std::unique_ptr<PeakFollower> rightPeak;
    std::unique_ptr<LoudnessHistogram> blocks; // the summed 400 ms blocks
    std::atomic<bool> resetPending{false};
};

} // namespace QLN
