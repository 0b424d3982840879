#pragma once

#include "Encoder.h"

#include "renderer/AmbiConverter.h"

#include <memory>

namespace QLN::EncoderApp
{

/** The video site's MP4: the video with one AAC track of first-order ambiX (4 channels, converted from the
    8-channel mix) or, for a job with only a head-locked input, that stereo pair; the spatial-media injector
   adds the spherical-video metadata, the spatial-audio box and the encoder metadata. The head-locked pair is
   not carried when there is a spatial input. */
class YouTubeEncoder : public Encoder
{
  public:
    explicit YouTubeEncoder(InitParams params);
    ~YouTubeEncoder() override;

    bool isHeadlockCapable() override { return true; }

  protected:
    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override {}
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return 48000.0f; }
    bool writesIsoMediaFile() override { return true; }

  private:
    bool isHeadlockedOnly() const { return spatial == nullptr; }

    juce::File audioWav, encodedMp4, metadataFile;
    std::unique_ptr<AmbiConverter> converter;
    juce::AudioBuffer<float> converted;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace QLN::EncoderApp
