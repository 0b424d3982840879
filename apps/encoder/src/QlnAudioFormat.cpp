/*
 * Lets JUCE read ".qln" files by wrapping the playback engine's decoder in an AudioFormatReader.
 * createReaderFor uses the file stream only for its path, which the decoder opens itself; the
 * stream then goes to the reader's base class, which owns it. readSamples pulls interleaved floats
 * from the decoder and spreads them over JUCE's separate channel buffers.
 */
#include "QlnAudioFormat.h"

#include "engine/AudioFormatDecoder.h"

#include <memory>
#include <vector>

namespace QLN::EncoderApp
{
namespace
{
class QlnReader : public juce::AudioFormatReader
{
  public:
    QlnReader(juce::InputStream* source, std::unique_ptr<AudioFormatDecoder> decoderIn)
        : juce::AudioFormatReader(source, "Ombra .qln"), decoder(std::move(decoderIn))
    {
        sampleRate = decoder->getNativeSampleRate();
        bitsPerSample = static_cast<unsigned int>(decoder->getBitDepth());
        lengthInSamples = static_cast<juce::int64>(decoder->getNumFrames());
        numChannels = static_cast<unsigned int>(decoder->getNumChannels());
        // Tells JUCE that the int buffers handed to readSamples hold floats, which the cast in
        // that method relies on.
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        const int channels = static_cast<int>(numChannels);
        // Reads that follow on from each other need no seek: after 512 frames from 0, position is
        // 512 and a request at 512 goes straight to decoding.
        if (startSampleInFile != position)
        {
            if (decoder->seekToFrame(static_cast<std::uint64_t>(
                    std::max<juce::int64>(startSampleInFile, 0))) != EngineError::Success)
                return false;
            position = startSampleInFile;
        }
        interleaved.resize(static_cast<size_t>(numSamples) * static_cast<size_t>(channels));
        int done = 0;
        while (done < numSamples)
        {
            // decode counts samples over all channels, so 5120 samples of a ten-channel file are
            // 512 frames. The loop goes on because one call may return less than was asked for.
            const auto got =
                static_cast<int>(decoder->decode(interleaved.data() + static_cast<size_t>(done) * channels,
                                                 (numSamples - done) * channels)) /
                channels;
            if (got <= 0)
                break;
            done += got;
        }
        position += done;
        for (int c = 0; c < numDestChannels; ++c)
        {
            auto* dest = reinterpret_cast<float*>(destChannels[c]);
            if (dest == nullptr)
                continue;
            dest += startOffsetInDestBuffer;
            // Channels the file lacks and frames past the last decoded one become silence, so a
            // read across the end still succeeds.
            for (int i = 0; i < numSamples; ++i)
                dest[i] =
                    (c < channels && i < done) ? interleaved[static_cast<size_t>(i) * channels + c] : 0.0f;
        }
        return true;
    }

  private:
    std::unique_ptr<AudioFormatDecoder> decoder;
    std::vector<float> interleaved;
    juce::int64 position = 0;
};
} // namespace

QlnAudioFormat::QlnAudioFormat() : juce::AudioFormat("Ombra .qln", ".qln") {}

bool QlnAudioFormat::canHandleFile(const juce::File& file)
{
    return file.hasFileExtension(".qln");
}

juce::AudioFormatReader* QlnAudioFormat::createReaderFor(juce::InputStream* source,
                                                         bool deleteStreamIfOpeningFails)
{
    auto* fileStream = dynamic_cast<juce::FileInputStream*>(source);
    AudioFormatDecoder* made = nullptr;
    if (fileStream != nullptr &&
        QLN_CreateAudioFormatDecoder(&made, fileStream->getFile().getFullPathName().toRawUTF8(), 2048,
                                     0.0f) == EngineError::Success &&
        made != nullptr)
    {
        std::unique_ptr<AudioFormatDecoder> decoder(made);
        // Only a decoder that names itself "qln" is accepted. A channel count of zero is refused
        // because readSamples divides by it.
        if (std::string(decoder->getName()) == "qln" && decoder->getNumChannels() > 0)
            return new QlnReader(source, std::move(decoder));
    }
    // Without the flag a failed opening leaves the stream with the caller, who must still delete
    // it.
    if (deleteStreamIfOpeningFails)
        delete source;
    return nullptr;
}

} // namespace QLN::EncoderApp
