#pragma once

#include <atomic>

namespace QLN
{

/** The gain of one channel of the playback engine, moved to a new target without clicks: a change is
    spread linearly over the frames still remaining in the ramp (one block for the master gain).
    Targets may be set from any thread; apply runs on the audio thread. */
class ChannelGainRamp
{
  public:
    /** Gain 1, ramp length rampLength frames (the engine's block length). */
    explicit ChannelGainRamp(int rampLength) noexcept;

    /** New target, reached after max(rampLength, 0) frames. */
    void setTarget(float target) noexcept;
    /** New target, reached after rampFrames frames (at least the ramp length); finishRunningRamp
        jumps to the old target first. */
    void setTarget(float target, int rampFrames, bool finishRunningRamp) noexcept;

    /** out[i] = in[i] x the gain of frame i, for n frames; in and out may be the same array. */
    void apply(const float* in, float* out, int n) noexcept;
    void apply(float* inOut, int n) noexcept { apply(inOut, inOut, n); }
    /** Moves the ramp on by n frames as apply would, for a channel whose samples nobody reads. */
    void skip(int n) noexcept;

    float getTarget() const noexcept { return target.load(std::memory_order_relaxed); }
    float getCurrent() const noexcept { return current.load(std::memory_order_relaxed); }
    int getRemaining() const noexcept { return remaining.load(std::memory_order_relaxed); }
    int getRampLength() const noexcept { return rampLength; }

  private:
    std::atomic<float> target{1.0f};
    std::atomic<float> current{1.0f};
    int rampLength;
    std::atomic<int> remaining;
};

} // namespace QLN
