#pragma once

#include "hrtf/HeadShadow.h"
#include "panners/Panner.h"

namespace QLN
{

/** Binaural panner from the head shadow alone: the input is copied to both ears and each ear gets its
    shelf. Elevation and spread are ignored. */
class ApproxPanner : public EarCopyPanner
{
  public:
    /** Runs at sampleRate, or at half of it when halfRate is set. Throws SampleRateException for a rate
        that is not a positive finite number. */
    ApproxPanner(float sampleRate, int bufferSize, bool halfRate, bool glide);

    void setDirection(float azimuth, float elevation) noexcept override;
    void setSpread(float) noexcept override {}

  private:
    void renderEars(float* left, float* right, int n) noexcept override;

    HeadShadow headShadow;
    float azimuth = 0.0f;
};

} // namespace QLN
