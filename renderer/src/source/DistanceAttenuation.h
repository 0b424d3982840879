#pragma once

#include "blocks/GainRamp.h"

namespace QLN
{

// The playback engine's public QLN::AttenuationProperties is another type: the rendering engine's own lives
// in its namespace.
namespace Renderer
{

/** The distance law of one path: the range in which the level falls and how fast, and whether a source
    beyond the range is muted. Distances are in engine units. */
struct AttenuationProperties
{
    float minDistance = 1.0f;
    float maxDistance = 1000.0f;
    float rolloff = 1.0f;
    bool muteBeyondMax = false;
};

} // namespace Renderer

/** Scales a mono path by its distance gain times a level multiplier, ramping across a block whenever the
    result changed since the block before.

    Modes: 0 inverse distance (min / d)^rolloff, 1 linear 1 - d / max, 2 no distance gain (bypass),
    3 a fixed custom gain instead of the distance gain. */
class DistanceAttenuation
{
  public:
    /** Throws BufferSizeException when maxBufferSize < 1. */
    explicit DistanceAttenuation(int maxBufferSize);

    /** Replaces the distance law (the caller's values; update() guards them). */
    void setProperties(const Renderer::AttenuationProperties& properties) noexcept { props = properties; }
    const Renderer::AttenuationProperties& getProperties() const noexcept { return props; }

    /** 2 bypasses the distance gain, 3 uses the custom gain, every other value clears both. */
    void setMode(int newMode) noexcept;
    int getMode() const noexcept { return mode; }

    /** The level multiplier applied on top of the distance gain (unclamped). */
    void setGain(float multiplier) noexcept { gain = multiplier; }
    float getGain() const noexcept { return gain; }

    /** The gain used in mode 3; negative values become 0. */
    void setCustomGain(float value) noexcept { customGain = value > 0.0f ? value : 0.0f; }
    float getCustomGain() const noexcept { return customGain; }

    /** Computes the distance gain for distance d. A NaN distance counts as 1, anything below 1e-8 as 1e-8;
        non-positive distances in the properties count as 1e-8, a rolloff below 0.01 as 0.01. Modes 0 and 1
        limit the gain to 1; other modes leave the last gain where it is. */
    void update(float distance) noexcept;

    /** The distance gain of the last update(). */
    float getAttenuationGain() const noexcept { return attenuationGain; }

    /** The distance given to the last update(), after its guards. */
    float getDistance() const noexcept { return distance; }

    /** True when the last update() muted the source for being at or beyond the maximum distance. */
    bool isMutedBeyondMax() const noexcept { return mutedBeyondMax; }

    /** The gain process() reaches at the end of its block: multiplier times (distance gain, 1 in bypass,
        or the custom gain in mode 3). */
    float getTargetGain() const noexcept;

    /** Scales n samples in place, ramping from the gain of the last block to getTargetGain(). */
    void process(float* buffer, int n) noexcept;

  private:
    float distance = 1.0f;
    float gain = 1.0f;
    Renderer::AttenuationProperties props;
    float attenuationGain = 1.0f;
    float customGain = 1.0f;
    bool mutedBeyondMax = false; // state of the last update; the caller's muteBeyondMax stays as given
    bool bypass = false;
    bool useCustomGain = false;
    int mode = 0;
    int maxBufferSize;
    GainRamp ramp;
};

} // namespace QLN
