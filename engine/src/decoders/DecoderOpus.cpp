/*
 * Turns Opus packets into interleaved floats through libopus. The constructor parses the header,
 * creates the libopus decoder from it and sizes a scratch buffer; decodePacket decodes into that
 * buffer and copies out what the pre-skip leaves. pendingPreSkip links the packets: the
 * constructor sets it, decodePacket uses it up and reset can restore it. The caller owns the
 * packet flow, so decode, seekToFrame and the length queries have no stream to work on and give
 * fixed answers.
 */
#include "decoders/DecoderOpus.h"

#include "decoders/ChannelLayouts.h"
#include "engine/EngineExceptions.h"

#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstring>

namespace QLN
{

namespace
{

const char* const place = "QLN::DecoderOpus::DecoderOpus";

} // namespace

DecoderOpus::DecoderOpus(const void* data, std::uint64_t size, int maxFrames)
{
    if (!header.parse(static_cast<const std::uint8_t*>(data), size))
        throw EngineErrorException(EngineError::OpusHeaderNotParsed, __LINE__, place);
    int error = OPUS_OK;
    decoder = opus_multistream_decoder_create(48000, static_cast<int>(header.channels),
                                              static_cast<int>(header.streamCount),
                                              static_cast<int>(header.coupledCount), header.mapping, &error);
    if (error != OPUS_OK || decoder == nullptr)
    {
        if (decoder != nullptr)
            opus_multistream_decoder_destroy(decoder);
        throw EngineErrorException(EngineError::DecoderNotCreated, __LINE__, place);
    }
    // The header's output gain is part of the stream's level (RFC 7845, 5.1); 0 for the files of this suite.
    opus_multistream_decoder_ctl(decoder, OPUS_SET_GAIN(header.outputGain));
    layout = layoutFor(header.mappingFamily, header.channels);
    pendingPreSkip = static_cast<int>(header.preSkip);
    // A maxFrames of 0 gives 5760 frames here, so the buffer holds a packet of the longest
    // duration.
    maxFrameSize = std::max(maxFrames, longestPacketFrames);
    try
    {
        buffer.resize(static_cast<std::size_t>(maxFrameSize) * header.channels);
    }
    catch (...)
    {
        // The destructor does not run when the constructor throws, so the raw decoder has to be
        // destroyed here.
        opus_multistream_decoder_destroy(decoder);
        throw;
    }
}

DecoderOpus::~DecoderOpus()
{
    opus_multistream_decoder_destroy(decoder);
}

ChannelLayout DecoderOpus::layoutFor(std::uint32_t family, std::uint32_t channels) noexcept
{
    if (family == 0)
        return channels == 1 ? 27 : channels == 2 ? 28 : 29;
    // Families 2 and 255 carry ambisonic and hybrid mixes: the layout follows from the channel count.
    if ((family != 2 && family != 255) || channels <= 2)
        return 29;
    // Family 2 with 4 channels gives 21, while family 255 with 2 channels has already left with
    // 29.
    return layoutForChannelCount(static_cast<int>(channels));
}

std::int64_t DecoderOpus::decodePacket(const std::uint8_t* data, std::uint64_t size, float* out,
                                       int frameSize)
{
    // libopus takes null data as a lost packet and would conceal it instead of failing. The size
    // limit keeps the cast to opus_int32 from overflowing.
    if (data == nullptr || out == nullptr || size == 0 || size > 0x7FFFFFFF || frameSize <= 0)
        return 0;
    // libopus refuses a packet longer than this instead of cutting it, so frameSize must cover the
    // whole packet, including the frames the pre-skip will drop.
    const int frames = std::min(frameSize, maxFrameSize);
    const int decoded =
        opus_multistream_decode_float(decoder, data, static_cast<opus_int32>(size), buffer.data(), frames, 0);
    if (decoded <= 0)
        return 0;
    // With 312 frames pending, a 960-frame packet yields 648 frames, or 1296 floats in stereo.
    // With 1200 pending it yields 0 and leaves 240 for the next packet, so a result of 0 is not by
    // itself a failure.
    const int skip = std::min(pendingPreSkip, decoded);
    pendingPreSkip -= skip;
    const auto channels = static_cast<std::size_t>(header.channels);
    const std::size_t count = static_cast<std::size_t>(decoded - skip) * channels;
    std::memcpy(out, buffer.data() + static_cast<std::size_t>(skip) * channels, count * sizeof(float));
    return static_cast<std::int64_t>(count);
}

void DecoderOpus::reset(bool restorePreSkip)
{
    opus_multistream_decoder_ctl(decoder, OPUS_RESET_STATE);
    // Without this, a pre-skip that is partly used up continues from where it was.
    if (restorePreSkip)
        pendingPreSkip = static_cast<int>(header.preSkip);
}

int DecoderOpus::getPreSkip(bool flag)
{
    // The header's full value, not the part still pending.
    return flag ? 0 : static_cast<int>(header.preSkip);
}

int DecoderOpus::getNumChannels()
{
    return static_cast<int>(header.channels);
}

std::uint64_t DecoderOpus::getNumTotalSamples()
{
    return 0;
}

std::uint64_t DecoderOpus::getNumFrames()
{
    return 0;
}

double DecoderOpus::getDurationMs()
{
    return 0.0;
}

std::uint64_t DecoderOpus::getPosition()
{
    return position;
}

EngineError DecoderOpus::seekToFrame(std::uint64_t)
{
    return EngineError::NotSupported;
}

std::uint64_t DecoderOpus::decode(float*, int)
{
    return 0;
}

float DecoderOpus::getNativeSampleRate()
{
    return 48000.0f;
}

float DecoderOpus::getOutputSampleRate()
{
    return 48000.0f;
}

int DecoderOpus::getBitDepth()
{
    return 32;
}

bool DecoderOpus::isEndOfStream()
{
    return false;
}

bool DecoderOpus::isEndOfDecode()
{
    return false;
}

int DecoderOpus::getNativeBlockFrames()
{
    return maxFrameSize;
}

const char* DecoderOpus::getName()
{
    return "opus";
}

ChannelLayout DecoderOpus::getChannelLayout()
{
    return layout;
}

} // namespace QLN
