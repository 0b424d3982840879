/*
 * Turns the 8-channel blocks from the base class into a 4-channel, 24-bit WAV. prepare() opens a
 * writer on a temporary file, writeBlock() converts and appends, and finish() closes the writer
 * and moves the file over the target. The writer has to be closed before the temporary file is
 * moved or deleted, which sets the order of the resets here.
 */
#include "BformatEncoder.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

juce::StringPairArray makeEncoderWavMetadata(const juce::String& originatorReference)
{
    return juce::WavAudioFormat::createBWAVMetadata("", "Ombra Encoder", originatorReference,
                                                    juce::Time::getCurrentTime(), 0, "");
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter(const juce::File& file, double rate, int channels,
                                                         int bits, const juce::StringPairArray& metadata)
{
    // The stream stays owned here until a writer exists, so it is freed when the format refuses
    // the layout.
    auto stream = std::make_unique<juce::FileOutputStream>(file, 16384);
    if (stream->failedToOpen())
        return nullptr;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, metadata, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}

BformatEncoder::BformatEncoder(InitParams paramsIn, AmbisonicsFormat targetFormat)
    : Encoder(std::move(paramsIn)), target(targetFormat)
{
    CoreError error = CoreError::NoError;
    // The source is Hybrid8 because the base class's block loop hands over its spatial mix in that
    // format, whatever the input file held.
    converter = CreateAmbiConverterUPtr(error, AmbisonicsFormat::Hybrid8, target, false);
    setStatusMessage(juce::File(outputPath).getFileName());
    setReady(converter != nullptr);
}

BformatEncoder::~BformatEncoder()
{
    writer.reset();
}

bool BformatEncoder::prepare(float outputSampleRate, int blockSize, juce::int64)
{
    temporary = std::make_unique<juce::TemporaryFile>(juce::File(outputPath));
    if (!temporary->getFile().getParentDirectory().isDirectory())
    {
        setFailureMessage("Unable to create temp file");
        juce::Logger::writeToLog("! Unable to create temp file");
        return false;
    }
    writer =
        createWavWriter(temporary->getFile(), outputSampleRate, 4, 24, makeEncoderWavMetadata("Quillon"));
    // At least one sample is allocated, even for a block size of 0.
    converted.setSize(4, std::max(blockSize, 1));
    if (writer == nullptr)
        setFailureMessage("Unable to create the WAV writer");
    return writer != nullptr;
}

bool BformatEncoder::writeBlock(float** spatialIn, float**, int numSpatialChannels, int numSamples)
{
    // A block can be longer than the size given to prepare(), since the loop's capacity also
    // covers the head-locked stream. The old content is not kept, as it is overwritten anyway.
    if (numSamples > converted.getNumSamples())
        converted.setSize(4, numSamples, false, false, true);
    converted.clear();
    AudioBuffer<float> from(spatialIn, numSpatialChannels, numSamples);
    AudioBuffer<float> to(converted.getArrayOfWritePointers(), 4, numSamples);
    const CoreError error = converter->process(from, to, numSamples);
    return writer->writeFromAudioSampleBuffer(converted, 0, numSamples) && error == CoreError::NoError;
}

void BformatEncoder::finish()
{
    // Destroying the writer flushes the audio and completes the WAV header; moving the file
    // earlier would leave an incomplete one at the target.
    writer.reset();
    if (!temporary->overwriteTargetFileWithTemporary())
        throw std::runtime_error("Failed to overwrite target file");
}

// Also runs after a cancel, when finish() was skipped: the temporary file is then deleted and the
// target stays as it was.
void BformatEncoder::cleanUp()
{
    writer.reset();
    temporary.reset();
}

} // namespace QLN::EncoderApp
