/*
 * Reads "pcm" blobs: the header is parsed once, then readNative converts one block of stored
 * samples at a time to float for the resampling base class. readFormat and the constructor share
 * readHeader and plausible, so they refuse the same headers. The sample format fixes
 * bytesPerSample, on which the size of raw, the read lengths and the seek offsets all depend.
 */
#include "decoders/DecoderPcm.h"

#include "decoders/SampleConversion.h"
#include "engine/EngineExceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QLN
{

namespace
{

const char* const place = "QLN::DecoderPcm::DecoderPcm";

// Reads from the current position and does not rewind: the constructor relies on the stream then
// standing at the first sample, and a caller that probes first must go back itself.
bool readHeader(IOStream& s, std::uint8_t (&h)[DecoderPcm::headerSize])
{
    return s.read(h, sizeof h) == sizeof h && std::memcmp(h, "pcm\0", 4) == 0;
}

// Copies the bytes because the header array need not be aligned for T.
template <typename T> T field(const std::uint8_t* b)
{
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

/** The header is trusted by nobody: every count divides by the channels or sizes a buffer. */
bool plausible(std::uint64_t channels, std::uint64_t frames, float rate)
{
    // The channel check comes first and guards the division. Dividing the limit avoids an overflow
    // in the test itself: 2 channels allow 2^59 frames, which is 2^60 samples or 2^62 bytes at 4
    // bytes each, still within a signed 64-bit position.
    return channels >= 1 && channels <= static_cast<std::uint64_t>(maxStreamDecoderChannels) &&
           std::isfinite(rate) && rate > 0.0f && frames <= (std::uint64_t{1} << 62) / channels / 4;
}

} // namespace

bool DecoderPcm::probe(IOStream& stream)
{
    std::uint8_t h[headerSize];
    return readHeader(stream, h);
}

bool DecoderPcm::readFormat(IOStream& stream, StreamFormat& format)
{
    std::uint8_t h[headerSize];
    if (!readHeader(stream, h))
        return false;
    const auto channelCount = field<std::uint64_t>(h + 8);
    if (!plausible(channelCount, field<std::uint64_t>(h + 16), field<float>(h + 28)))
        return false;
    format.channels = static_cast<int>(channelCount);
    format.layout = field<std::int32_t>(h + 24);
    return true;
}

DecoderPcm::DecoderPcm(IOStream* s, bool takeOwnership, int blockSize, float outputSampleRate, int quality)
    : ResamplingAudioFormatDecoder(s, takeOwnership, outputSampleRate, quality)
{
    std::uint8_t h[headerSize];
    if (stream == nullptr || !readHeader(*stream, h))
        throw EngineErrorException(EngineError::DecoderNotCreated, __LINE__, place);
    sampleFormat = field<std::int32_t>(h + 4);
    channels = field<std::uint64_t>(h + 8);
    frames = field<std::uint64_t>(h + 16);
    layout = field<std::int32_t>(h + 24);
    sampleRate = field<float>(h + 28);
    switch (sampleFormat)
    {
    case 0:
    case 1:
        bitsPerSample = 32, bytesPerSample = 4;
        break;
    // Only 24 bits carry the value, but each sample takes 4 bytes in the stream.
    case 2:
        bitsPerSample = 24, bytesPerSample = 4;
        break;
    case 3:
        bitsPerSample = 24, bytesPerSample = 3;
        break;
    case 4:
        bitsPerSample = 16, bytesPerSample = 2;
        break;
    // An unknown format is no error here: a width of 0 leaves raw empty and makes readNative
    // return before it divides by it.
    default:
        bitsPerSample = 0, bytesPerSample = 0;
        break;
    }
    if (!plausible(channels, frames, sampleRate))
        throw EngineErrorException(EngineError::DecoderNotCreated, __LINE__, place);
    const int nativeBlockFrames = prepareOutput(static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1));
    raw.resize(static_cast<std::size_t>(nativeBlockFrames) * static_cast<std::size_t>(channels) *
               static_cast<std::size_t>(bytesPerSample));
    // Comes last, when no step that can throw is left.
    streamAdopted();
}

std::uint64_t DecoderPcm::readNative(float* out, int numSamples)
{
    if (bytesPerSample == 0 || numSamples <= 0)
        return 0;
    // Whole frames, at most one native block (the read is not limited by what is left: the end of the
    // stream's data limits it).
    std::uint64_t count =
        std::min<std::uint64_t>({static_cast<std::uint64_t>(numSamples), getNumTotalSamples(),
                                 raw.size() / static_cast<std::uint64_t>(bytesPerSample)});
    // A request for 1001 samples in stereo becomes 1000, so a read asks for whole frames only.
    count -= count % channels;
    const std::uint64_t bytes = stream->read(raw.data(), count * static_cast<std::uint64_t>(bytesPerSample));
    std::uint64_t got = bytes / static_cast<std::uint64_t>(bytesPerSample);
    // The data can end inside a frame: 10 bytes of stereo int16 are 5 samples, of which 4 are
    // kept.
    got -= got % channels;
    switch (sampleFormat)
    {
    case 0:
        samples::float32Copy(raw.data(), out, got);
        break;
    case 1:
        samples::int32ToFloat(raw.data(), out, got);
        break;
    case 2:
        samples::int24In32ToFloat(raw.data(), out, got);
        break;
    case 3:
        samples::packed24ToFloat(raw.data(), out, got);
        break;
    // Only format 4 gets here, as unknown formats returned at the top.
    default:
        samples::int16ToFloat(raw.data(), out, got);
        break;
    }
    return got;
}

bool DecoderPcm::seekNative(std::uint64_t frame)
{
    if (frame >= frames)
        return false;
    // Counted from the start of the stream, header included: frame 100 of stereo int16 is at 32 +
    // 100 x 2 x 2 = 432.
    return stream->setPosition(static_cast<std::int64_t>(
        headerSize + frame * channels * static_cast<std::uint64_t>(bytesPerSample)));
}

int DecoderPcm::getNumChannels()
{
    return static_cast<int>(channels);
}

std::uint64_t DecoderPcm::getNumTotalSamples()
{
    return frames * channels;
}

std::uint64_t DecoderPcm::getNumFrames()
{
    return frames;
}

float DecoderPcm::getNativeSampleRate()
{
    return sampleRate;
}

int DecoderPcm::getBitDepth()
{
    return bitsPerSample;
}

const char* DecoderPcm::getName()
{
    return "pcm";
}

ChannelLayout DecoderPcm::getChannelLayout()
{
    return layout;
}

} // namespace QLN
