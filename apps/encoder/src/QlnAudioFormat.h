#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace QLN::EncoderApp
{

/** Reading of the suite's ".qln" files (ten channels: the 8-channel mix, then the head-locked pair) for
    the encoder's inputs, through the playback engine's ".qln" decoder at the file's own rate. Only files
    opened from a file stream can be read. */
class QlnAudioFormat : public juce::AudioFormat
{
  public:
    QlnAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {16}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return false; }
    bool canHandleFile(const juce::File& file) override;

    juce::AudioFormatReader* createReaderFor(juce::InputStream* source,
                                             bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};

} // namespace QLN::EncoderApp
