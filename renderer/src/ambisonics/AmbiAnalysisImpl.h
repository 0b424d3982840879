/*
 * Measures the level of an ambisonic sound field at each point of a speaker configuration, by
 * decoding a block and keeping one atomic level per point for other threads.
 */
#pragma once

#include "ambisonics/AmbiDecoderImpl.h"
#include "renderer/AmbiAnalysis.h"

#include <atomic>
#include <memory>

namespace QLN
{

class AmbiAnalysisImpl : public AmbiAnalysis
{
  public:
    /** Throws what the decoder throws (BadSpeakerConfigurationException, std::bad_array_new_length). */
    AmbiAnalysisImpl(int sampleRate, int maxBufferSize, AmbisonicsFormat format,
                     SpeakerConfiguration configuration);

    CoreError process(const AudioBuffer<float>& input, int numSamples) override;
    int getNumPoints() const override { return numPoints; }
    Vector3 getPointPosition(int index) const override;
    void getRmsValues(float* levels) const override;

    int getSampleRate() const noexcept { return sampleRate; }

  private:
    int sampleRate;
    // Must stay declared before numPoints, which is read from it and then sizes rmsValues and
    // decoded.
    AmbiDecoderImpl decoder;
    int numPoints;
    std::unique_ptr<std::atomic<float>[]> rmsValues;
    AudioBuffer<float> decoded;
};

} // namespace QLN
