#pragma once

#include "blocks/GainRamp.h"
#include "panners/Panner.h"

namespace QLN
{

/** Stereo panner with a sine law: pan position p runs 0 at azimuth -90, 0.5 at 0, 1 at 90 and back to 0.5
    at +-180; left gain sin((1 - p) pi/2), right gain sin(p pi/2). A new direction ramps both gains linearly
    across the next block. Elevation and spread are ignored; azimuths outside [-180, 180] are wrapped into
    it. */
class StereoPanner : public Panner
{
  public:
    /** The fade runs at sampleRate, or at half of it when halfRate is set. Throws BufferSizeException when
        bufferSize is not positive. Starts at azimuth 0. */
    StereoPanner(float sampleRate, int bufferSize, bool halfRate);

    void setDirection(float azimuth, float elevation) noexcept override;
    void setSpread(float) noexcept override {}

    /** Pan position of an azimuth in degrees (wrapped into [-180, 180]). */
    static float panPosition(float azimuth) noexcept;

  private:
    void render(const float* input, float* const* out, int n) noexcept override;

    float azimuth = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    GainRamp leftRamp;
    GainRamp rightRamp;
};

} // namespace QLN
