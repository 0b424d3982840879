#pragma once

#include "decoders/ResamplingAudioFormatDecoder.h"
#include "decoders/WavpackStreamReader.h"

#include <memory>
#include <vector>

namespace QLN
{

/** The suite's ".qln" files: the 42-byte header ("qlwp", channel counts 10, 8 and 2, 32 reserved bytes)
    and one ten-channel WavPack stream (16-bit as the suite writes it), decoded with libwavpack and
    delivered at the output rate. Integer samples are scaled to the stream's sample width: a 16-bit v
    becomes v / 32768, a 24-bit one v / 8388608, an 8-bit one v / 128. The registry's "qln" format. */
class DecoderQln : public ResamplingAudioFormatDecoder
{
  public:
    /** Throws FileException unless the stream is valid, the tag matches, WavPack opens the stream with
        as many channels as the header says and that is 10, with samples, a rate and not 32 bits. */
    DecoderQln(IOStream* stream, bool takeOwnership, int blockSize, float outputSampleRate, int quality = 1);
    ~DecoderQln() override;

    /** True when the stream starts with the ".qln" tag (WavPack is opened and closed again, whatever it
        answers). */
    static bool probe(IOStream& stream);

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
    std::unique_ptr<Wavpack::StreamReader> reader;
    std::unique_ptr<WavpackContext, Wavpack::ContextCloser> context;
    int numChannels = 0;
    std::uint64_t totalSamples = 0;
    float sampleRate = 0.0f;
    int bitsPerSample = 0;
    /** 1 / 2^(bits of the sample width - 1). */
    float sampleScale = 1.0f / 32768.0f;
    std::vector<std::int32_t> unpacked;
};

} // namespace QLN
