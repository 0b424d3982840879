#pragma once

#include "Encoder.h"
#include "renderer/AmbiConverter.h"

#include <memory>
#include <string>

namespace QLN::EncoderApp
{

/** What the Matroska Opus encoders share: the mix is written as an Opus-in-Ogg intermediate
   ("-opus_file.opus" in the job's folder), then ffmpeg copies the user's video and that Opus stream into the
   Matroska output (extension "mkv") with three tags: the encoder metadata (global "ombra"), the
   spherical-video document (video "spherical-video") and the channel layout (audio "ombra"). */
class OpusMatroskaEncoder : public Encoder
{
  public:
    bool isHeadlockCapable() override { return true; }

  protected:
    /** numChannels 10: the 8-channel mix in 0-7 and the head-locked pair in 8-9. numChannels 11: the mix as
        second-order ambiX in 0-8 and the head-locked pair in 9-10 (the layout "ambiX_9.2" names and the Ogg
        header's mapping family 2 carries, the non-diegetic pair last). */
    OpusMatroskaEncoder(InitParams params, bool fullProjection, int numChannels, std::string layoutValue,
                        juce::String muxingStatus);

    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override {}
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return 48000.0f; }

  private:
    bool fullProjection;
    int numChannels;
    std::string layoutValue;
    juce::String muxingStatus;
    juce::File intermediate;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<AmbiConverter> toAmbix;
    juce::AudioBuffer<float> block;
};

/** Opens an Opus-in-Ogg writer on a file (48 kHz, 32 bits, quality 0); null when it cannot be made. */
std::unique_ptr<juce::AudioFormatWriter> createOpusWriter(const juce::File& file, double rate, int channels);

/** The job's output path as a full path (a relative one taken from the working folder), so that no tool ever
    reads it as an option. */
juce::String toFullPath(const juce::String& path);

} // namespace QLN::EncoderApp
