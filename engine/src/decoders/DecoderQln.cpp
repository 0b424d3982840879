/*
 * Decodes ten-channel WavPack streams to floats. The constructor opens a WavPack context through
 * the reader, refuses with a FileException what the class does not take, then derives sampleScale
 * and sizes unpacked. readNative unpacks whole frames into that buffer and scales them, and
 * seekNative leaves the positioning to WavPack. The context reads through reader and stream, so
 * both must live as long as it is in use.
 */
#include "decoders/DecoderQln.h"

#include "engine/EngineExceptions.h"

#include <wavpack/wavpack.h>

#include <algorithm>

namespace QLN
{

namespace
{

const char* const place = "QLN::DecoderQln::DecoderQln";

} // namespace

// Opening the stream is the whole test. The channel count is not looked at, so a stream can pass
// here and still be refused by the constructor.
bool DecoderQln::probe(IOStream& stream)
{
    try
    {
        Wavpack::StreamReader reader(stream);
        // Declared after reader, so it is closed first, while the reader still exists.
        std::unique_ptr<WavpackContext, Wavpack::ContextCloser> context(reader.open());
        return true;
    }
    catch (const FileException&)
    {
        return false;
    }
}

DecoderQln::DecoderQln(IOStream* s, bool takeOwnership, int blockSize, float outputSampleRate, int quality)
    : ResamplingAudioFormatDecoder(s, takeOwnership, outputSampleRate, quality)
{
    if (stream == nullptr || !stream->isValid())
        throw FileException(__LINE__, place);
    reader = std::make_unique<Wavpack::StreamReader>(*stream);
    context.reset(reader->open());
    // WavPack's answer for a stream it cannot open is its default of 2 channels.
    const int channels = context ? WavpackGetNumChannels(context.get()) : 2;
    // The reader's count and WavPack's must agree on ten. A null context also ends here, so the
    // lines below can use it unchecked.
    if (channels != reader->getHeaderChannels() || channels != 10 || !context)
        throw FileException(__LINE__, place);
    numChannels = channels;
    const std::int64_t frames = WavpackGetNumSamples64(context.get());
    // WavPack gives -1 for an unknown length, which is refused like an empty stream because
    // totalSamples is computed from it.
    if (frames <= 0)
        throw FileException(__LINE__, place);
    totalSamples = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(numChannels);
    sampleRate = static_cast<float>(WavpackGetSampleRate(context.get()));
    if (!(sampleRate > 0.0f))
        throw FileException(__LINE__, place);
    bitsPerSample = WavpackGetBitsPerSample(context.get());
    if (bitsPerSample == 32)
        throw FileException(__LINE__, place);
    // WavPack returns each sample in the low bytes of an int32, at the scale of the bytes the coded
    // samples had (a 20-bit sample in 3 bytes comes left-justified in 24 bits): full scale is that width.
    const int bytesPerSample = WavpackGetBytesPerSample(context.get());
    if (bytesPerSample < 1 || bytesPerSample > 4)
        throw FileException(__LINE__, place);
    // For 2 bytes the divisor is 1 << 15 = 32768, so -32768 becomes -1.0; for 3 bytes it is
    // 8388608. The range check above keeps the shift between 7 and 31, which an unsigned 1 can
    // take.
    sampleScale = 1.0f / static_cast<float>(1u << (8 * bytesPerSample - 1));
    const int nativeBlockFrames = prepareOutput(static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1));
    unpacked.resize(static_cast<std::size_t>(nativeBlockFrames) * static_cast<std::size_t>(numChannels));
    streamAdopted();
}

DecoderQln::~DecoderQln() = default;

std::uint64_t DecoderQln::readNative(float* out, int numSamples)
{
    if (numSamples <= 0 || !context)
        return 0;
    // WavPack counts frames, while numSamples and the buffer size count single samples: 4101
    // samples become 410 frames, and 4100 floats are written.
    const auto frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(unpacked.size(), static_cast<std::uint64_t>(numSamples)) /
        static_cast<std::uint64_t>(numChannels));
    const std::uint32_t got = frames > 0 ? WavpackUnpackSamples(context.get(), unpacked.data(), frames) : 0;
    const std::uint64_t count =
        static_cast<std::uint64_t>(std::min(got, frames)) * static_cast<std::uint64_t>(numChannels);
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(unpacked[i]) * sampleScale;
    return count;
}

bool DecoderQln::seekNative(std::uint64_t frame)
{
    // WavPack takes a signed index, and a larger frame would turn negative in the cast. A frame
    // past the end is left for WavPack to refuse.
    return context && frame <= static_cast<std::uint64_t>(INT64_MAX) &&
           WavpackSeekSample64(context.get(), static_cast<std::int64_t>(frame)) != 0;
}

int DecoderQln::getNumChannels()
{
    return numChannels;
}

std::uint64_t DecoderQln::getNumTotalSamples()
{
    return totalSamples;
}

std::uint64_t DecoderQln::getNumFrames()
{
    return numChannels > 0 ? totalSamples / static_cast<std::uint64_t>(numChannels) : 0;
}

float DecoderQln::getNativeSampleRate()
{
    return sampleRate;
}

int DecoderQln::getBitDepth()
{
    return bitsPerSample;
}

const char* DecoderQln::getName()
{
    return "qln";
}

ChannelLayout DecoderQln::getChannelLayout()
{
    // Fixed, because the constructor accepts ten channels only.
    return 0;
}

} // namespace QLN
