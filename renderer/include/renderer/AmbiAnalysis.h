#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Measures how loud an ambisonic signal is in each direction of a fixed point set: every block is decoded
    to the points of a SpeakerConfiguration and the RMS level of each point's feed is kept. process runs
    on the audio thread; the levels may be read from any thread (one atomic value per point, so a reader
    may see the levels of two consecutive blocks mixed). */
class AmbiAnalysis
{
  public:
    virtual ~AmbiAnalysis() = default;

    /** Decodes numSamples samples of input and stores each point's RMS, taken over the whole maximum buffer
        length (the samples after numSamples count as silence). The decoder is given as many input channels
        as there are points, so a set with fewer points than the format has channels analyses only the
        first ones. Returns 0, or -2 when an input channel that takes part is null (the levels are then 0).
        Allocates nothing. */
    virtual CoreError process(const AudioBuffer<float>& input, int numSamples) = 0;

    virtual int getNumPoints() const = 0;

    /** Point index as a world-frame direction (x right, y up, z front); the zero vector outside the set. */
    virtual Vector3 getPointPosition(int index) const = 0;

    /** Copies the getNumPoints() levels of the last block into levels (0 before the first block; nothing is
        written for a null pointer). Safe on any thread. */
    virtual void getRmsValues(float* levels) const = 0;
};

/** Owning-pointer form of QLN_CreateAmbiAnalysis: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiAnalysis> CreateAmbiAnalysisUPtr(CoreError& err, int sampleRate,
                                                                  int bufferSize, AmbisonicsFormat format,
                                                                  SpeakerConfiguration configuration);

} // namespace QLN

/** Builds a level analysis of a format 0 to 7 on a speaker configuration 0 to 5 for blocks of up to
    bufferSize samples (the sample rate is kept, not used). *err is 0 on success; 14 for another
    configuration, -10 for another format, a negative bufferSize or when memory runs out (null is returned
    then). The caller deletes it. */
OMBRA_C_EXPORT QLN::AmbiAnalysis* QLN_CreateAmbiAnalysis(QLN::CoreError* err, int sampleRate, int bufferSize,
                                                         QLN::AmbisonicsFormat format,
                                                         QLN::SpeakerConfiguration configuration);
