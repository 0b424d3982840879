#pragma once

#include "dsp/Biquad.h"
#include "engine/EngineError.h"

#include <atomic>
#include <vector>

namespace QLN
{

/** One second-order filter per channel, all of the same kind and parameters: the filter of one slot
    of a FilterBank. Kinds: 0 lowpass, 1 highpass, 2 bandpass (constant 0 dB peak). Parameters:
    0 frequency (Hz, [10, 20000]), 1 q (at least 0), 2 gain (dB, [0, 5]; stored and reported, no
    available kind reads it).

    Parameters and the bypass flag may be set from a control thread while the audio thread processes;
    setType, updateCoefficients and process belong to one thread at a time. */
class MultichannelBiquad
{
  public:
    /** Frequency, q and gain 1, not bypassed, numChannels sections with no design, then setType. */
    MultichannelBiquad(float sampleRate, int kind, int numChannels);

    /** Stores the rate; kinds 0, 1, 2 select the lowpass, highpass or bandpass design on every
        channel (coefficients reset until the next updateCoefficients); any other kind returns
        InvalidParameter and changes nothing else. */
    EngineError setType(float sampleRate, int kind) noexcept;

    /** 0 frequency, 1 q, 2 gain (clamped as above); InvalidParameter for any other param. */
    EngineError setParameter(int param, float value) noexcept;

    /** The stored value of param 0, 1 or 2; 0 for any other. */
    float getParameter(int param) const noexcept;

    /** Redesigns every channel from the stored parameters; InvalidParameter unless every design
        succeeded (a refused channel keeps its previous coefficients). */
    EngineError updateCoefficients() noexcept;

    void setBypass(bool shouldBypass) noexcept { bypass.store(shouldBypass, std::memory_order_relaxed); }
    bool isBypassed() const noexcept { return bypass.load(std::memory_order_relaxed); }

    int getNumChannels() const noexcept { return numChannels; }

    /** Bypassed: copies each channel whose in and out pointers differ. Otherwise runs channel i's
        section from in[i] to out[i]; channels beyond this filter's own count are copied. */
    void process(const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

  private:
    std::atomic<float> frequency{1.0f};
    std::atomic<float> q{1.0f};
    std::atomic<float> gain{1.0f};
    float sampleRate;
    std::atomic<bool> bypass{false};
    int numChannels;
    std::vector<Biquad> sections;
};

} // namespace QLN
