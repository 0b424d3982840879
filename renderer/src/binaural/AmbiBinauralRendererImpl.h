#pragma once

#include "binaural/AmbiSphericalConvolution.h"
#include "renderer/AmbiBinauralRenderer.h"

namespace QLN
{

/** The binaural renderer: one spherical-harmonic convolution per order, both built at construction so
    that switching between formats 5 and 7 costs nothing and each keeps its own filter history. */
class AmbiBinauralRendererImpl : public AmbiBinauralRenderer
{
  public:
    /** Throws QLN::BufferSizeException for maxBufferSize <= 0 and QLN::SampleRateException for a rate
        without response sets (other than 44100, 48000, 96000 and 192000). The format is stored
        unchecked. */
    AmbiBinauralRendererImpl(float sampleRate, int maxBufferSize, AmbisonicsFormat format);

    CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output, int numSamples) override;
    CoreError setAmbisonicsFormat(AmbisonicsFormat format) override;

    AmbisonicsFormat getAmbisonicsFormat() const noexcept { return format; }

  private:
    float sampleRate;
    int maxBufferSize;
    AmbisonicsFormat format;
    AmbiSphericalConvolution convolution2OA;
    AmbiSphericalConvolution convolution3OA;
};

} // namespace QLN
