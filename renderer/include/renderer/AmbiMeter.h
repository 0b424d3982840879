#pragma once

#include "dsp/AudioBuffer.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Loudness (LUFS) and peak level of an ambisonic mix together with an optional head-locked stereo track.
    The loudness is measured on the first four ambisonic channels (weighted by the format: second-order
    hybrid, second- and third-order ambiX; the other formats count only the head-locked pair) plus the
    head-locked pair. The peak is an estimate from the upsampled ambisonic orders 0 to 2 plus the
    head-locked pair's larger magnitude. The integrated loudness is the mean of the gated 400 ms blocks' own
    mean squares, above 0 LUFS too.

    A sample that is not a finite number (NaN, plus or minus infinity), in the ambisonic input or in the
    head-locked pair, counts as silence: it neither stops the measurement nor leaves a value that is not
    finite behind.

    process() and setHeadLockedStereo() run on the audio thread and allocate nothing; the getters and
    resets may run on any other thread. */
class AmbiMeter
{
  public:
    virtual ~AmbiMeter() = default;

    /** Measures numSamples samples (limited to the maximum buffer size and the buffer's length) of the
        format's channels. Returns 0; 13 when the input has fewer channels than the format and -2 when one of
        them is null (nothing is measured then). */
    virtual CoreError process(const AudioBuffer<float>& input, int numSamples) = 0;

    virtual float getMomentaryLoudness() const = 0;
    virtual float getShortTermLoudness() const = 0;
    virtual float getIntegratedLoudness() const = 0;

    /** Back to the state of a newly built meter, except getMaxPeak(), which only resetMaxPeak() clears:
        momentary, short-term and integrated loudness and the peak read minus infinity at once, and the next
        process() starts from filters at rest and empty windows, measuring exactly as a new meter would (a
        process() running at that moment may still publish its readings). A head-locked block already handed
        over still counts for that next process(). */
    virtual void reset() = 0;

    /** Peak estimate of the last 200 ms in dB. */
    virtual float getPeakDecibels() const = 0;

    /** Highest getPeakDecibels() after a process() since construction or resetMaxPeak(), in dB; minus
        infinity at first. */
    virtual float getMaxPeak() const = 0;
    virtual void resetMaxPeak() = 0;

    /** Hands over the head-locked stereo for the next process() only: numSamples samples (limited to the
        maximum buffer size and the buffer's length) of channels 0 and 1. A buffer with fewer than two
        channels, or a null channel, is ignored. */
    virtual void setHeadLockedStereo(const AudioBuffer<float>& stereo, int numSamples) = 0;
};

/** Owning-pointer form of QLN_CreateAmbiMeter: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiMeter> CreateAmbiMeterUPtr(CoreError& err, int sampleRate, int bufferSize,
                                                            AmbisonicsFormat format);

} // namespace QLN

/** Builds an ambisonic meter for blocks of up to bufferSize samples. The sample rate must give a true-peak
    ratio 192000 / sampleRate (integer division) of 1, 2 or 4. *err is 0 on success; -1 for another ratio,
    -5 for a rate <= 0, -6 for bufferSize < 1, -10 when memory runs out (null is returned then). The caller
    deletes the meter. */
OMBRA_C_EXPORT QLN::AmbiMeter* QLN_CreateAmbiMeter(QLN::CoreError* err, int sampleRate, int bufferSize,
                                                   QLN::AmbisonicsFormat format);
