#pragma once

#include "hrtf/HrtfTableBase.h"

namespace QLN
{

/** The high-quality HRTF table: 91 samples per response at 44100 Hz. Each response is the head model's direct
    sound, pinna echoes and shoulder echo, smoothed through four-times oversampling, spectrally shaped and
    normalised to a sum of 1; its last 30 samples are 0. */
class HrtfHqTable : public HrtfTableBase
{
  public:
    static constexpr int kBaseLength = 91;

    HrtfHqTable() noexcept;

    void generateResponse(float azimuth, float elevation, float sampleRate, int length,
                          float* destination) override;
};

} // namespace QLN
