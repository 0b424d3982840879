#pragma once

#include "Encoder.h"

#include <memory>

namespace QLN::EncoderApp
{

/** The suite's 360-degree (full projection) and 180-degree (half projection) MP4: the video with three AAC
    tracks (spatial channels 0-3, spatial channels 4-7, the head-locked pair; only the head-locked pair for a
    job without a spatial input), the channel-layout documents in the audio tracks' metadata boxes, the
   encoder metadata in the movie's, and the spherical-video metadata. The audio goes into three 24-bit WAV
   files at 48 kHz block by block; finish runs ffmpeg (AAC and muxing), MP4Box (metadata boxes) and the
   spatial-media injector (spherical-video metadata and the final file) in turn. */
class OmbraEncoder : public Encoder
{
  public:
    OmbraEncoder(InitParams params, bool fullProjection);
    ~OmbraEncoder() override;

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
    void releaseWriters();

    const bool fullProjection;
    juce::File spatialAWav, spatialBWav, headlockedWav;
    juce::File qln8aXml, qln8bXml, headlockedXml;
    juce::File encodedMp4, muxedMp4, moovXml;
    std::unique_ptr<juce::AudioFormatWriter> writerA, writerB, writerHeadlocked;
};

/** The injector's argument vector, after writing "$ <python> --version" and the interpreter's whole output to
    the log: python, package, "-ai" (spatialAudio) or "-i", "-s" and the stereo mode (layout 2 "top-bottom", 3
    "left-right", else "none"), "--equirectangular-projection" and "full" or "half", input, output; then
    "--ombra-xml" and the document when metadataPath is not empty; then "--ombra-track-layout" with "4+4+2"
    for trackLayoutKind 1 or "ambiX_4" for 2 (other kinds add nothing). */
juce::StringArray buildInjectorArguments(const juce::String& python, const juce::String& package,
                                         VideoLayout layout, const juce::String& input,
                                         const juce::String& output, bool spatialAudio,
                                         const juce::String& metadataPath, int trackLayoutKind,
                                         bool fullProjection);

/** Broadcast WAV metadata of the encoder's intermediate WAV files: empty description, originator "Ombra
    Encoder", originator reference "Quillon", the current date and time, time reference 0, no coding history.
 */
juce::StringPairArray makeIntermediateWavMetadata();

/** A 24-bit WAV writer on file (replacing what it held) through a 16384-byte buffered stream; null when the
    file cannot be written. With speakerPositions false a file of more than two channels names no speaker
    positions (a channel mask of 0), so that the layout ffmpeg is told for it holds. */
std::unique_ptr<juce::AudioFormatWriter>
createIntermediateWavWriter(const juce::File& file, double rate, int channels, bool speakerPositions = true);

/** True when path names an existing file (relative paths from the current folder). */
bool isExistingFile(const juce::String& path);
/** True when path names an existing file or folder. */
bool pathExists(const juce::String& path);

} // namespace QLN::EncoderApp
