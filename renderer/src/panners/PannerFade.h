#pragma once

#include "dsp/AudioBuffer.h"

namespace QLN
{

/** The block-wise fade-in and fade-out state that every panner carries. The gain is constant within a
    block: the fade is a staircase of one step per block. */
class PannerFade
{
  public:
    /** Fade length in samples (at least 1). */
    void setLength(int n) noexcept;

    /** Starts a fade in (from gain 0) or out (from gain 1). */
    void start(bool fadingIn) noexcept;

    /** Moves the position n samples up or down, within [0, length], and updates the gain. */
    void advance(bool up, int n) noexcept;

    /** Multiplies the first numChannels channels over numSamples samples by the current gain. */
    void applyGain(AudioBuffer<float>& buffer, int numChannels, int numSamples) const noexcept;

    /** The gain of the current block. */
    float getGain() const noexcept { return gain; }
    bool isFadingIn() const noexcept { return fadingIn; }
    bool isActive() const noexcept { return active; }

  private:
    int length = 0;
    bool fadingIn = false;
    int position = 0;
    float gain = 0.0f;
    bool active = false;
    float invLength = 0.0f;
};

} // namespace QLN
