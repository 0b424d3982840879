#pragma once

#include "hrtf/HeadShadow.h"
#include "hrtf/HrtfStandardTable.h"
#include "hrtf/Itd.h"
#include "panners/Panner.h"

#include "dsp/StatefulFir.h"

namespace QLN
{

class SharedDataImpl;

/** Binaural panner on the standard HRTF table: the input, times a gain that depends on the rate, goes
    through the table response of (azimuth, elevation), is copied to both ears and then gets the head shadow
    and the interaural delay of each ear. A new direction changes the response at the next block without a
    cross-fade; the head shadow and delay glide when built with glide. Spread is ignored. */
class HrtfStandardPanner : public Panner
{
  public:
    /** Runs at sampleRate, or at half of it on the half-rate table when halfRate is set. Throws
        HrtfTableNotGeneratedException when sharedData is null or its table was not generated, and
        SampleRateException for a rate that is not a positive finite number. */
    HrtfStandardPanner(float sampleRate, int bufferSize, const SharedDataImpl* sharedData, bool halfRate,
                       bool glide);

    void setDirection(float azimuth, float elevation) noexcept override;
    void setSpread(float) noexcept override {}

    /** The input gain of a panner running at rate: 1.2181098 at 44100, 1.1201513 at 48000, 1.1775901 at
        24000, 1.8067077 at 22050, 1.5762753 at 11025, 1.6429532 at 12000, 1 at any other rate. */
    static float rateGain(float rate) noexcept;

  private:
    void render(const float* input, float* const* out, int n) noexcept override;

    const HrtfStandardTable& table;
    StatefulFir fir;
    HeadShadow headShadow;
    Itd itd;
    float gain;
    const float* response = nullptr;
    float azimuth = 0.0f;
    float elevation = 0.0f;
};

} // namespace QLN
