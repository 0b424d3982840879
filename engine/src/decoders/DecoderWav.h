#pragma once

#include "decoders/DecoderRegistry.h"
#include "decoders/ResamplingAudioFormatDecoder.h"
#include "decoders/WavReader.h"

namespace QLN
{

/** RIFF/WAVE files of integer or float PCM (see WavReader), delivered at the output rate. The registry's
    "wave" format. */
class DecoderWav : public ResamplingAudioFormatDecoder
{
  public:
    /** Throws FileException for an invalid stream or a header fault. */
    DecoderWav(IOStream* stream, bool takeOwnership, int blockSize, float outputSampleRate, int quality = 1);

    /** The channel count and layout the decoder would report, from the headers alone; throws
        FileException where the decoder's construction would. */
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
    WavReader reader;
    ChannelLayout layout;
};

} // namespace QLN
