#pragma once

#include "hrtf/HeadShadow.h"
#include "panners/Panner.h"

namespace QLN
{

/** Binaural panner from the head shadow alone: the input is copied to both ears and each ear gets its
    shelf. Elevation and spread are ignored. */
class ApproxPanner : public Panner
{
  public:
    /** Runs at sampleRate, or at half of it when halfRate is set. Throws SampleRateException for a rate
        that is not a positive finite number. */
    ApproxPanner(float sampleRate, int bufferSize, bool halfRate, bool glide);

    int process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                int inChannel) noexcept override;
    void setDirection(float azimuth, float elevation) noexcept override;
    void setSpread(float) noexcept override {}

  private:
    HeadShadow headShadow;
    float azimuth = 0.0f;
};

} // namespace QLN
