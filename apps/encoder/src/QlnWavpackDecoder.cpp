/*
 * Turns a ".qln" file back into a WAV file one block at a time. The constructor does the checks
 * and opens the decoder, and prepare creates the writer from the decoder's rate and channel count.
 * Each processNextBlock call then decodes interleaved floats into buffer, separates them into
 * planar and writes them. cleanUp closes a finished file, while discardOutput also deletes it.
 */
#include "QlnWavpackDecoder.h"

#include "BformatEncoder.h"
#include "OverwriteConfirmation.h"
#include "engine/AudioFormatDecoder.h"
#include "engine/IOStream.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

QlnWavpackDecoder::QlnWavpackDecoder(const juce::File& input, const juce::File& output) : outputFile(output)
{
    juce::Logger::writeToLog("Converting .qln to .wav: " + input.getFullPathName() + " " +
                             output.getFullPathName());
    if (!input.existsAsFile())
    {
        juce::Logger::writeToLog("! .qln file does not exist.");
        throw std::runtime_error(".qln file does not exist.");
    }
    if (!confirmOverwrite(output, true))
    {
        juce::Logger::writeToLog("! Output file exists, user has skipped");
        throw std::runtime_error("");
    }
    const std::string path = input.getFullPathName().toStdString();
    {
        // This stream only tests that the file can be opened. It is closed at the end of the
        // scope, before the decoder opens the same path.
        std::unique_ptr<IOStream> stream(IOStream::createFileStream(path.c_str(), IOStream::Read, {}));
        if (stream == nullptr || !stream->isValid())
        {
            juce::Logger::writeToLog("! Failed to open .qln file: " + input.getFullPathName() +
                                     " . InputStream is invalid");
            throw std::runtime_error("Failed to open .qln file.");
        }
    }
    AudioFormatDecoder* made = nullptr;
    const EngineError error = QLN_CreateAudioFormatDecoder(&made, path.c_str(), blockFrames, 0.0f);
    // Ownership is taken before the error is looked at, so a decoder handed back together with an
    // error is still freed.
    decoder.reset(made);
    juce::String reason;
    if (error != EngineError::Success || decoder == nullptr)
        reason = "error " + juce::String(static_cast<int>(error));
    else if (juce::String(decoder->getName()) != "qln")
        reason = "not a .qln file (" + juce::String(decoder->getName()) + ")";
    if (reason.isNotEmpty())
    {
        decoder.reset();
        juce::Logger::writeToLog("! Failed to init .qln decoder " + reason);
        throw std::runtime_error("Failed to open .qln file.");
    }
    channels = decoder->getNumChannels();
    // One block counted in samples: ten channels of 2048 frames make 20480 floats.
    buffer.assign(static_cast<size_t>(channels) * blockFrames, 0.0f);
    planar.setSize(channels, blockFrames);
}

QlnWavpackDecoder::~QlnWavpackDecoder() = default;

bool QlnWavpackDecoder::prepare()
{
    writer = createWavWriter(outputFile, decoder->getNativeSampleRate(), channels, 24,
                             juce::WavAudioFormat::createBWAVMetadata("", "Ombra Encoder", "Ombra",
                                                                      juce::Time::getCurrentTime(), 0, ""));
    return writer != nullptr;
}

bool QlnWavpackDecoder::processNextBlock()
{
    // True ends the job. Three empty reads over the whole job also end it, so a decoder that
    // returns nothing and never reports its end cannot keep it running forever.
    if (decoder->isEndOfStream() || emptyReads >= maxEmptyReads)
        return true;
    const auto samples = decoder->decode(buffer.data(), static_cast<int>(buffer.size()));
    if (samples == 0)
    {
        ++emptyReads;
        return false;
    }
    // 20480 samples of ten channels are 2048 frames. A shorter last block writes only its own
    // frames, and what an earlier block left in planar stays out of the file.
    const int frames = static_cast<int>(samples / static_cast<std::uint64_t>(channels));
    for (int c = 0; c < channels; ++c)
    {
        float* out = planar.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            out[i] = buffer[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
    // A failed write is thrown because the return value can only say whether the job has ended.
    if (!writer->writeFromAudioSampleBuffer(planar, 0, frames))
        throw std::runtime_error("Failed to write the WAV file " +
                                 outputFile.getFullPathName().toStdString());
    return false;
}

double QlnWavpackDecoder::getProgress()
{
    const auto length = decoder->getNumFrames();
    // An empty file counts as complete, which also avoids a division by zero.
    return length == 0 ? 1.0 : static_cast<double>(decoder->getPosition()) / static_cast<double>(length);
}

void QlnWavpackDecoder::cleanUp()
{
    writer.reset(); // flushes and finishes the header
}

void QlnWavpackDecoder::discardOutput()
{
    // The writer goes first: it holds the file open and still updates the header when destroyed.
    writer.reset();
    outputFile.deleteFile();
}

} // namespace QLN::EncoderApp
