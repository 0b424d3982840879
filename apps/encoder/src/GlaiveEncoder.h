#pragma once

#include "Encoder.h"

#include <memory>

namespace QLN::EncoderApp
{

/** The headset's video (output type 3): a Matroska file with the user's video and an 8-channel Opus stream
    (spatial channels 0 to 5 and the head-locked pair), and beside it a JSON side file with the output's name
    and the extension ".txt" (title, is360, audio_encoding "QLN_6_2", and format "3DTB" or "3DLR" for a
    stereoscopic video). The file carries no tags of its own. */
class GlaiveEncoder : public Encoder
{
  public:
    explicit GlaiveEncoder(InitParams params);

    bool isHeadlockCapable() override { return true; }

    /** The side file's text for a title and a video layout (one member per line, two-space indent). */
    static juce::String buildSideFile(const juce::String& title, VideoLayout layout);

  protected:
    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override {}
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return 48000.0f; }

  private:
    juce::File sideFile() const;

    juce::File intermediate;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> block;
};

} // namespace QLN::EncoderApp
