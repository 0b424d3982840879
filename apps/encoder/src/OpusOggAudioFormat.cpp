/*
 * Adapts OpusStreamEncoder to JUCE's audio format interface, so callers can use it like other JUCE
 * writers. The format builds the encoder on the caller's stream and hands both to a writer, which
 * forwards float blocks to it; the caller must end with a zero-length write.
 */
#include "OpusOggAudioFormat.h"

namespace QLN::EncoderApp
{

OpusOggAudioFormat::OpusOggAudioFormat() : juce::AudioFormat("Opus-Ogg file", ".opus") {}

juce::StringArray OpusOggAudioFormat::getQualityOptions()
{
    return {"64 kbps",  "80 kbps",  "96 kbps",  "112 kbps", "128 kbps", "160 kbps",
            "192 kbps", "224 kbps", "256 kbps", "320 kbps", "512 kbps"};
}

juce::AudioFormatWriter* OpusOggAudioFormat::createWriterFor(juce::OutputStream* stream, double sampleRate,
                                                             unsigned int numChannels, int,
                                                             const juce::StringPairArray&, int)
{
    if (stream == nullptr)
        return nullptr;
    auto encoder =
        std::make_unique<OpusStreamEncoder>(*stream, sampleRate, static_cast<int>(numChannels), 10);
    // The encoder is dropped here but the stream is not deleted, so the caller still owns it.
    if (!encoder->isValid())
        return nullptr;
    return new OpusAudioFormatWriter(stream, std::move(encoder), sampleRate, numChannels);
}

OpusAudioFormatWriter::OpusAudioFormatWriter(juce::OutputStream* stream,
                                             std::unique_ptr<OpusStreamEncoder> enc, double rate,
                                             unsigned int channels)
    : juce::AudioFormatWriter(stream, "Opus-Ogg file", rate, channels, 32), encoder(std::move(enc))
{
    // Tells JUCE to pass float samples through unconverted; write depends on this when it casts
    // the pointers.
    usesFloatingPointData = true;
}

OpusAudioFormatWriter::~OpusAudioFormatWriter()
{
    // The encoder refers to the stream that the base class deletes afterwards, so it goes first.
    encoder.reset();
    if (output != nullptr)
        output->flush();
}

bool OpusAudioFormatWriter::write(const int** samplesToWrite, int numSamples)
{
    if (numSamples == 0)
        return encoder->finishStream();
    return encoder->write(reinterpret_cast<const float* const*>(samplesToWrite), numSamples);
}

bool OpusAudioFormatWriter::flush()
{
    if (output != nullptr)
        output->flush();
    return true;
}

} // namespace QLN::EncoderApp
