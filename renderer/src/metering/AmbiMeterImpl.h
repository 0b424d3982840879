#pragma once

#include "blocks/Upsampler.h"
#include "metering/LoudnessChannel.h"

#include "dsp/AlignedBuffer.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiMeter.h"
#include "renderer/LoudnessMeter.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

class AmbiMeterImpl : public AmbiMeter
{
  public:
    /** Scale of the summed order magnitudes in the peak estimate. */
    static constexpr float kPeakScale = 0.64134264f;

    /** Ambisonic channels in the peak estimate (orders 0 to 2 in ACN order). */
    static constexpr int kPeakChannels = 9;

    static constexpr int kNumLoudnessChannels = 4;

    /** Throws SampleRateException for a rate <= 0, BufferSizeException for a maxBufferSize < 1,
        std::runtime_error ("Unsupported upsample ratio") unless 192000 / sampleRate is 1, 2 or 4. Formats
        outside 0 to 7 measure no ambisonic channel. */
    AmbiMeterImpl(int sampleRate, int maxBufferSize, AmbisonicsFormat format);
    ~AmbiMeterImpl() override;

    CoreError process(const AudioBuffer<float>& input, int numSamples) override;
    float getMomentaryLoudness() const override;
    float getShortTermLoudness() const override;
    float getIntegratedLoudness() const override;
    void reset() override;
    float getPeakDecibels() const override;
    float getMaxPeak() const override;
    void resetMaxPeak() override;
    void setHeadLockedStereo(const AudioBuffer<float>& stereo, int numSamples) override;

    /** Linear peak estimate of the last 200 ms (ambisonic part only). */
    float getAmbiPeak() const noexcept { return peak.load(); }

    int getNumChannels() const noexcept { return numChannels; }
    int getRatio() const noexcept { return ratio; }
    int getRingSize() const noexcept { return blockPeaks.size(); }

    /** The loudness weight of the four ambisonic channels for a format: 1.1600037 (1), 1.0220513 (5),
        1.0368 (7), 0 otherwise. */
    static float loudnessWeight(AmbisonicsFormat format) noexcept;

    /** Channels of the signal the meter works on: 9 for format 1 (converted to second-order ambiX),
        otherwise the format's own count. */
    static int workingChannels(AmbisonicsFormat format) noexcept;

  private:
    /** Back to the state of construction, except the highest peak (audio thread). */
    void restart() noexcept;

    float peakEstimate(int numUpsampled) const noexcept;
    float momentaryMeanSquare() const noexcept;

    int sampleRate;
    int maxBufferSize;
    int numLoudnessChannels = kNumLoudnessChannels;
    int numChannels;
    int ratio;
    int headLockedSamples = 0;
    bool hasHeadLocked = false;
    bool headLockedSilent = true; // headLocked and headLockedUp hold only zeros
    AmbisonicsFormat format;
    std::unique_ptr<AmbiConverter> converter;
    AudioBuffer<float> headLocked;
    AudioBuffer<float> headLockedUp;
    // At least as many channels as the peak estimate and the loudness channels read: the ones the format
    // lacks stay silent.
    std::unique_ptr<AudioBuffer<float>> ambi;
    std::unique_ptr<AudioBuffer<float>> ambiUp;
    std::atomic<float> maxPeak;
    std::atomic<float> peak{0.0f};
    AlignedBuffer blockPeaks;
    int windowIndex = 0;
    std::vector<Upsampler> ambiUpsamplers;
    std::vector<Upsampler> headLockedUpsamplers;
    std::unique_ptr<LoudnessMeter> headLockedMeter;
    std::array<std::unique_ptr<LoudnessChannel>, kNumLoudnessChannels> channels;
    LoudnessHistogram blocks; // the 400 ms blocks of all six channels summed
    std::atomic<bool> resetPending{false};
};

} // namespace QLN
