#pragma once

#include "Encoder.h"
#include "renderer/AmbiDecoder.h"
#include "renderer/SharedData.h"
#include "renderer/SpeakerArray.h"

#include <array>
#include <memory>

namespace QLN::EncoderApp
{

/** Four binaural renders of the spatial mix (output type 9) for a listener facing 0, 90, 180 and -90 degrees:
    the 8-channel mix decoded to the 29 virtual loudspeakers, turned by the listener's yaw and rendered to two
    ears with the standard HRTF panner, written as four 24-bit stereo WAVs at the input's rate named
    outputPath + "_0.wav", "_90.wav", "_180.wav" and "_270.wav". The head-locked input is not used. */
class QuadBinaural : public Encoder
{
  public:
    explicit QuadBinaural(InitParams params);
    ~QuadBinaural() override;

    bool isHeadlockCapable() override { return false; }

    /** The four target files, in render order. */
    static std::array<juce::File, 4> targetFiles(const juce::String& outputPath);

  protected:
    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override;
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return 0.0f; }

  private:
    struct Render
    {
        juce::File target;
        float yawDegrees = 0.0f;
        std::unique_ptr<AmbiDecoder> decoder;
        std::unique_ptr<SpeakerArray> speakers;
        std::unique_ptr<juce::TemporaryFile> temporary;
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };

    std::unique_ptr<SharedData> sharedData;
    std::array<Render, 4> renders;
    juce::AudioBuffer<float> feeds;
    juce::AudioBuffer<float> stereo;
};

} // namespace QLN::EncoderApp
