#pragma once

#include "dsp/AudioBuffer.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Renders second-order (format 5) or third-order (format 7) ambiX to two-channel binaural audio for
    headphones by spherical-harmonic convolution with fixed head-related responses. */
class AmbiBinauralRenderer
{
  public:
    virtual ~AmbiBinauralRenderer() = default;

    /** Renders one block: clears every output channel over its whole length, then writes the left ear
        to channel 0 and the right ear to channel 1 for numSamples samples. The input needs 9 (format 5)
        or 16 (format 7) channels, the output 2; numSamples above the renderer's maximum buffer size or
        a buffer's length is cut to fit. A renderer whose format is neither 5 nor 7 outputs silence.
        Returns 0; 13 when a buffer has too few channels and -2 when a channel is null (the output is
        then left silent). Allocates nothing. */
    virtual CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                              int numSamples) = 0;

    /** Selects the order rendered: 5 or 7 is stored and gives 0; any other value gives -12 and keeps the
        current format. Each order keeps its own filter state. */
    virtual CoreError setAmbisonicsFormat(AmbisonicsFormat format) = 0;
};

/** Owning-pointer form of QLN_CreateAmbiBinauralRenderer: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiBinauralRenderer>
CreateAmbiBinauralRendererUptr(CoreError& err, float sampleRate, int bufferSize, AmbisonicsFormat format);

} // namespace QLN

/** Builds a binaural renderer for 44100, 48000, 96000 or 192000 Hz and blocks of up to bufferSize
    samples. *err is 0 on success; -5 for another sample rate, -6 for bufferSize <= 0, -10 when memory
    runs out (null is returned then). The caller deletes the renderer. */
OMBRA_C_EXPORT QLN::AmbiBinauralRenderer* QLN_CreateAmbiBinauralRenderer(QLN::CoreError* err,
                                                                         float sampleRate, int bufferSize,
                                                                         QLN::AmbisonicsFormat format);
