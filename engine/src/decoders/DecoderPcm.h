#pragma once

#include "decoders/DecoderRegistry.h"
#include "decoders/ResamplingAudioFormatDecoder.h"

#include <cstdint>
#include <vector>

namespace QLN
{

/** The engine's "pcm" blobs: a 32-byte little-endian header ("pcm\0", int32 sample format, uint64 channels,
    uint64 frames, int32 channel layout, float32 rate) followed by the interleaved samples. Sample formats:
    0 float32, 1 int32, 2 24-bit values in int32, 3 packed 24-bit, 4 int16; any other format constructs
    and decodes nothing. The registry's "pcm" format. */
class DecoderPcm : public ResamplingAudioFormatDecoder
{
  public:
    static constexpr std::uint64_t headerSize = 32;

    /** Throws EngineErrorException(-10) for a missing or implausible header: not "pcm\0", no channels or
        more than the decoders take, a rate that is not a positive number, a sample count too large to
        address. */
    DecoderPcm(IOStream* stream, bool takeOwnership, int blockSize, float outputSampleRate, int quality = 1);

    /** Exactly 32 header bytes that start with "pcm" and a zero byte. */
    static bool probe(IOStream& stream);
    /** The header's channel count and layout; false for a header the constructor refuses. */
    static bool readFormat(IOStream& stream, StreamFormat& format);

    int getNumChannels() override;
    std::uint64_t getNumTotalSamples() override;
    std::uint64_t getNumFrames() override;
    float getNativeSampleRate() override;
    int getBitDepth() override;
    const char* getName() override;
    ChannelLayout getChannelLayout() override;
    std::uint64_t readNative(float* out, int numSamples) override;
    bool seekNative(std::uint64_t frame) override;

  private:
    std::int32_t sampleFormat = 0;
    std::uint64_t channels = 0;
    std::uint64_t frames = 0;
    ChannelLayout layout = 29;
    float sampleRate = 0.0f;
    int bitsPerSample = 0;
    int bytesPerSample = 0;
    std::vector<std::uint8_t> raw; // one native block of the coded samples
};

} // namespace QLN
