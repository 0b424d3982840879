#pragma once

#include "GenericProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace QLN
{
class AudioFormatDecoder;
}

namespace QLN::EncoderApp
{

/** Converts a ".qln" file back into a 24-bit broadcast WAV (originator "Ombra Encoder", reference "Ombra") of
    the same channels, rate and length, through the playback engine's ".qln" decoder in blocks of 2048 frames.
 */
class QlnWavpackDecoder : public GenericProcessor
{
  public:
    static constexpr int blockFrames = 2048;
    static constexpr int maxEmptyReads = 3;

    /** Checks the input and the output (asking before an existing output is replaced) and opens the decoder.
        Throws std::runtime_error ".qln file does not exist.", "Failed to open .qln file." or, when the
        overwrite is declined, an empty message; each is logged with its reason. */
    QlnWavpackDecoder(const juce::File& input, const juce::File& output);
    ~QlnWavpackDecoder() override;

    const juce::File& getOutputFile() const { return outputFile; }

  protected:
    bool prepare() override;
    void cleanUp() override;
    bool processNextBlock() override;
    double getProgress() override;
    void discardOutput() override;

  private:
    juce::File outputFile;
    std::unique_ptr<AudioFormatDecoder> decoder;
    int channels = 0;
    int emptyReads = 0;
    std::vector<float> buffer;
    juce::AudioBuffer<float> planar;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace QLN::EncoderApp
