#pragma once

#include "decoders/OpusHeader.h"
#include "engine/AudioFormatDecoder.h"

#include <vector>

struct OpusMSDecoder;

namespace QLN
{

/** Decodes Opus packets, one at a time, into interleaved floats at 48000 Hz with libopus's multistream
    decoder. The caller demultiplexes and hands over the identification header. The registry's "opus"
    format: it builds from a header only, never from a stream. */
class DecoderOpus : public AudioFormatDecoder
{
  public:
    /** The longest Opus packet: 120 ms at 48000 Hz. */
    static constexpr int longestPacketFrames = 5760;

    /** Throws EngineErrorException -13 for a header that does not parse, -10 when libopus refuses it.
        maxFrameSize below the longest packet is raised to it. */
    DecoderOpus(const void* header, std::uint64_t size, int maxFrameSize);
    ~DecoderOpus() override;

    DecoderOpus(const DecoderOpus&) = delete;
    DecoderOpus& operator=(const DecoderOpus&) = delete;

    /** One packet into out (room for frameSize x channels floats); returns the samples written after the
        pending pre-skip, which carries over to the following packets when a packet is shorter. 0 for an
        empty packet or one libopus refuses. */
    std::int64_t decodePacket(const std::uint8_t* data, std::uint64_t size, float* out,
                              int frameSize) override;

    int getNumChannels() override;
    std::uint64_t getNumTotalSamples() override;
    std::uint64_t getNumFrames() override;
    double getDurationMs() override;
    std::uint64_t getPosition() override;
    EngineError seekToFrame(std::uint64_t frame) override;
    std::uint64_t decode(float* out, int numSamples) override;
    float getNativeSampleRate() override;
    float getOutputSampleRate() override;
    int getBitDepth() override;
    bool isEndOfStream() override;
    bool isEndOfDecode() override;
    int getNativeBlockFrames() override;
    const char* getName() override;
    void reset(bool restorePreSkip) override;
    int getPreSkip(bool) override;
    ChannelLayout getChannelLayout() override;

    /** The layout of a (mapping family, channel count); 29 when there is none. */
    static ChannelLayout layoutFor(std::uint32_t family, std::uint32_t channels) noexcept;

  private:
    std::uint64_t position = 0;
    OpusHeader header;
    OpusMSDecoder* decoder = nullptr;
    int pendingPreSkip = 0;
    std::vector<float> buffer;
    int maxFrameSize = longestPacketFrames;
    ChannelLayout layout = 29;
};

} // namespace QLN
