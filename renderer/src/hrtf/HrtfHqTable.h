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
    /** The samples at the end of every response that are 0. */
    static constexpr int kZeroTail = 30;

    HrtfHqTable() noexcept;

    /** The taps of a response that can be other than 0: a filter of this many taps gives what one of the
        whole response gives. */
    int getLiveLength() const noexcept { return getLength() > kZeroTail ? getLength() - kZeroTail : 1; }

    void generateResponse(float azimuth, float elevation, float sampleRate, int length,
                          float* destination) override;
};

} // namespace QLN
