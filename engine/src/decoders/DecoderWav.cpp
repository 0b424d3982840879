#include "decoders/DecoderWav.h"

namespace QLN
{

DecoderWav::DecoderWav(IOStream* s, bool takeOwnership, int blockSize, float outputSampleRate, int quality)
    : ResamplingAudioFormatDecoder(s, takeOwnership, outputSampleRate, quality),
      reader(s, 2 * static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1)),
      layout(layoutForChannels(reader.getNumChannels()))
{
    prepareOutput(static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1));
    streamAdopted();
}

ChannelLayout DecoderWav::layoutForChannels(int channels) noexcept
{
    switch (channels)
    {
    case 1: return 27;
    case 2: return 28;
    case 4: return 21;
    case 8: return 1;
    case 9: return 23;
    case 10: return 0;
    case 11: return 24;
    case 16: return 25;
    case 18: return 26;
    default: return 29;
    }
}

int DecoderWav::getNumChannels()
{
    return reader.getNumChannels();
}

std::uint64_t DecoderWav::getNumTotalSamples()
{
    return reader.getTotalSamples();
}

std::uint64_t DecoderWav::getNumFrames()
{
    return reader.getNumFrames();
}

float DecoderWav::getNativeSampleRate()
{
    return reader.getSampleRate();
}

int DecoderWav::getBitDepth()
{
    return reader.getBitsPerSample();
}

const char* DecoderWav::getName()
{
    return "wave";
}

ChannelLayout DecoderWav::getChannelLayout()
{
    return layout;
}

std::uint64_t DecoderWav::readNative(float* out, int numSamples)
{
    return reader.readSamples(out, numSamples);
}

bool DecoderWav::seekNative(std::uint64_t frame)
{
    return reader.seekFrame(frame);
}

} // namespace QLN
