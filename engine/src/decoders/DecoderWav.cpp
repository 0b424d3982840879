/*
 * Joins a WavReader, which parses the headers and delivers float samples, to the resampling base,
 * which pulls native blocks through readNative and repositions through seekNative. The layout is
 * derived from the channel count alone.
 */
#include "decoders/DecoderWav.h"

#include "decoders/ChannelLayouts.h"

namespace QLN
{

DecoderWav::DecoderWav(IOStream* s, bool takeOwnership, int blockSize, float outputSampleRate, int quality)
    : ResamplingAudioFormatDecoder(s, takeOwnership, outputSampleRate, quality),
      reader(s, 2 * static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1)),
      layout(layoutForChannelCount(reader.getNumChannels()))
{
    // Must wait until reader is built: prepareOutput asks this class's overrides for the rate,
    // channel count and length.
    prepareOutput(static_cast<std::uint64_t>(blockSize > 0 ? blockSize : 1));
    streamAdopted();
}

bool DecoderWav::readFormat(IOStream& stream, StreamFormat& format)
{
    // One frame of conversion buffer: the headers are all that is read.
    const WavReader reader(&stream, 1);
    format.channels = reader.getNumChannels();
    format.layout = layoutForChannelCount(format.channels);
    // A bad header never gets here: it throws while the reader is constructed, and
    // DecoderRegistry::readFormat turns that into false.
    return true;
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
