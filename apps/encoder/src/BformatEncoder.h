#pragma once

#include "Encoder.h"
#include "renderer/AmbiConverter.h"

#include <memory>

namespace QLN::EncoderApp
{

/** A first-order B-format WAV (output types 4 and 5): the spatial mix converted to first-order ambiX
    (AmbisonicsFormat 4) or FuMa (2), 4 channels of 24 bits at the input's rate; the head-locked input is not
    used. Written to a temporary file beside the target, which replaces the target only when complete. */
class BformatEncoder : public Encoder
{
  public:
    BformatEncoder(InitParams params, AmbisonicsFormat target);
    ~BformatEncoder() override;

    bool isHeadlockCapable() override { return false; }

  protected:
    bool prepare(float outputSampleRate, int blockSize, juce::int64 inputLength) override;
    void cleanUp() override;
    bool writeBlock(float** spatial, float** headlocked, int numSpatialChannels, int numSamples) override;
    void finish() override;
    float getOutputSampleRate() override { return 0.0f; }

  private:
    AmbisonicsFormat target;
    std::unique_ptr<AmbiConverter> converter;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> converted;
};

/** The broadcast-WAV metadata of the encoder's WAV outputs: empty description, originator "Ombra Encoder",
    the given originator reference, the current date and time, time reference 0. */
juce::StringPairArray makeEncoderWavMetadata(const juce::String& originatorReference);

/** A WAV writer on a file (through a file output stream with a 16384-byte buffer); null when the file cannot
    be opened or the format refuses the layout. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter(const juce::File& file, double rate, int channels,
                                                         int bits, const juce::StringPairArray& metadata);

} // namespace QLN::EncoderApp
