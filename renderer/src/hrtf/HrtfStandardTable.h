#pragma once

#include "hrtf/HrtfTableBase.h"

namespace QLN
{

/** The standard HRTF table: 32 samples per response at 44100 Hz. Each response is the head model's direct
    sound and pinna echoes, lowpassed below 44100 Hz, spectrally shaped, and smoothed through four-times
    oversampling (interpolation, lowpass, decimation). */
class HrtfStandardTable : public HrtfTableBase
{
  public:
    static constexpr int kBaseLength = 32;

    HrtfStandardTable() noexcept;

    void generateResponse(float azimuth, float elevation, float sampleRate, int length,
                          float* destination) override;
};

} // namespace QLN
