#pragma once

#include "OpusStreamEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace QLN::EncoderApp
{

/** The encoder's intermediate ".opus" files: multichannel Opus in an Ogg stream (RFC 7845), written by an
    OpusStreamEncoder. Only 48 kHz and 32-bit float input; nothing reads with this format. */
class OpusOggAudioFormat : public juce::AudioFormat
{
  public:
    OpusOggAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {48000}; }
    juce::Array<int> getPossibleBitDepths() override { return {32}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::StringArray getQualityOptions() override;

    juce::AudioFormatReader* createReaderFor(juce::InputStream*, bool) override { return nullptr; }

    /** A writer whose stream encoder always takes quality index 10 (512 kb/s before the cap of 256 kb/s per
        channel); the metadata and the quality index given here are not used. Null (and the stream not
        taken) when libopus cannot encode the rate or the channel count. The writer owns the stream. */
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream* stream, double sampleRate,
                                             unsigned int numChannels, int bitsPerSample,
                                             const juce::StringPairArray& metadata,
                                             int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;
};

/** Writes float channels (passed through the writer's integer-array interface) to an OpusStreamEncoder. A
    write of zero samples ends the stream; deleting the writer does not. */
class OpusAudioFormatWriter : public juce::AudioFormatWriter
{
  public:
    OpusAudioFormatWriter(juce::OutputStream* stream, std::unique_ptr<OpusStreamEncoder> encoder,
                          double sampleRate, unsigned int numChannels);
    ~OpusAudioFormatWriter() override;

    bool write(const int** samplesToWrite, int numSamples) override;
    bool flush() override;

    const OpusStreamEncoder& getStreamEncoder() const { return *encoder; }

  private:
    std::unique_ptr<OpusStreamEncoder> encoder;
};

} // namespace QLN::EncoderApp
