#pragma once

#include "hrtf/HeadShadow.h"
#include "hrtf/HrtfHqTable.h"
#include "hrtf/Itd.h"
#include "panners/Panner.h"

#include "dsp/StatefulFir.h"

namespace QLN
{

class SharedDataImpl;

/** Binaural panner on the high-quality HRTF table: both ears get the input through the head shadow and the
    interaural delay, then the left ear the table response of (azimuth, elevation) and the right ear that of
    (-azimuth, elevation). A new direction changes the responses at the next block without a cross-fade; the
    head shadow and delay glide when built with glide. Spread is ignored. */
class HrtfHqPanner : public EarCopyPanner
{
  public:
    /** Runs at sampleRate, or at half of it on the half-rate table when halfRate is set. Throws
        HrtfTableNotGeneratedException when sharedData is null or its table was not generated, and
        SampleRateException for a rate that is not a positive finite number. */
    HrtfHqPanner(float sampleRate, int bufferSize, const SharedDataImpl* sharedData, bool halfRate,
                 bool glide);

    void setDirection(float azimuth, float elevation) noexcept override;
    void setSpread(float) noexcept override {}

  private:
    void renderEars(float* left, float* right, int n) noexcept override;

    const HrtfHqTable& table;
    StatefulFir leftFir;
    StatefulFir rightFir;
    HeadShadow headShadow;
    Itd itd;
    const float* leftResponse = nullptr;
    const float* rightResponse = nullptr;
    float azimuth = 0.0f;
    float elevation = 0.0f;
};

} // namespace QLN
