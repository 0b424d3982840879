#include "decoders/ResamplingAudioFormatDecoder.h"

#include "decoders/FrameCount.h"
#include "engine/EngineExceptions.h"
#include "renderer/SampleRateConverter.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

ResamplingAudioFormatDecoder::ResamplingAudioFormatDecoder(IOStream* s, bool takeOwnership, float outputRate,
                                                           int converterQuality)
    : stream(s), quality(converterQuality), wantsOwnership(takeOwnership), outputSampleRate(outputRate)
{
}

ResamplingAudioFormatDecoder::~ResamplingAudioFormatDecoder()
{
    if (ownsStream)
        delete stream;
}

int ResamplingAudioFormatDecoder::prepareOutput(std::uint64_t blockSize)
{
    const float nativeRate = getNativeSampleRate();
    const int channels = getNumChannels();
    if (!(outputSampleRate > 0.0f))
        outputSampleRate = nativeRate;
    converter.reset();
    nativeBuffer.clear();
    nativeBlockFrames = 0;
    length = 0;
    zeroOutputCount = 0;
    position = 0;
    if (channels < 1 || !(nativeRate > 0.0f) || !std::isfinite(nativeRate))
        return 0; // nothing to decode (a file without a format chunk)

    const double ratio = static_cast<double>(outputSampleRate / nativeRate);
    if (!std::isfinite(outputSampleRate) || !(ratio >= 1.0 / 256.0 && ratio <= 256.0))
        throw EngineErrorException(EngineError::DecoderNotCreated, __LINE__,
                                   "QLN::ResamplingAudioFormatDecoder::prepareOutput");
    passThrough = outputSampleRate == nativeRate;
    converter = std::make_unique<SampleRateConverter>(channels, nativeRate, outputSampleRate, quality,
                                                      [this](float** data) { return pullNative(data); });
    if (!passThrough && !converter->isValid())
        throw EngineErrorException(EngineError::DecoderNotCreated, __LINE__,
                                   "QLN::ResamplingAudioFormatDecoder::prepareOutput");
    // The ratio in double precision: in single precision 44100 / 48000 falls short, and a conversion to
    // 44.1 kHz would come out a frame short of the asset's length.
    converter->setRatio(static_cast<double>(outputSampleRate) / static_cast<double>(nativeRate));

    // The converter asks for more input as it needs it, so a block bounded below what blockSize output
    // frames would take costs only more pulls.
    const std::uint64_t frames = std::min<std::uint64_t>(
        std::max<std::uint64_t>(converter->inputFramesFor(std::max<std::uint64_t>(blockSize, 1)), 1),
        static_cast<std::uint64_t>(std::max(maxNativeBlockSamples / channels, 1)));
    nativeBlockFrames = static_cast<int>(frames);
    length = convertFrameCount(getNumFrames(), nativeRate, outputSampleRate);
    // One frame more, in front of the block: see pullNative.
    nativeBuffer.assign(static_cast<std::size_t>(nativeBlockFrames + 1) * static_cast<std::size_t>(channels),
                        0.0f);
    lastPulledFrames = 0;
    return nativeBlockFrames;
}

long ResamplingAudioFormatDecoder::pullNative(float** data) noexcept
{
    const auto channels = static_cast<std::size_t>(getNumChannels());
    // libsamplerate's linear converter reads the frame in front of an input block that holds a single frame,
    // where it means its own history: the previous block's last frame, or after a reset the first frame it
    // is given. The buffer keeps that frame in front of the block.
    float* block = nativeBuffer.data() + channels;
    if (lastPulledFrames > 0)
        std::copy_n(block + (lastPulledFrames - 1) * channels, channels, nativeBuffer.data());
    *data = block;
    const std::uint64_t got = readNative(block, nativeBlockFrames * static_cast<int>(channels));
    const bool afterReset = lastPulledFrames == 0;
    lastPulledFrames = static_cast<std::size_t>(got / channels);
    if (afterReset && lastPulledFrames > 0)
        std::copy_n(block, channels, nativeBuffer.data());
    return static_cast<long>(lastPulledFrames);
}

std::uint64_t ResamplingAudioFormatDecoder::decode(float* out, int numSamples)
{
    if (numSamples < 0 || position >= length)
        return 0;
    const int channels = getNumChannels();
    // Whole frames, and never past the asset's output length.
    const std::uint64_t frames = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(numSamples) / static_cast<std::uint64_t>(channels), length - position);
    std::uint64_t written = 0;
    if (frames > 0)
    {
        if (passThrough)
            written =
                readNative(out, static_cast<int>(std::min<std::uint64_t>(
                                                     frames, static_cast<std::uint64_t>(nativeBlockFrames)) *
                                                 channels));
        else
            written = converter->readFromCallback(out, frames * static_cast<std::uint64_t>(channels));
    }
    position += written / static_cast<std::uint64_t>(channels);
    if (written == 0)
        ++zeroOutputCount;
    return written;
}

EngineError ResamplingAudioFormatDecoder::seekToFrame(std::uint64_t frame)
{
    if (!seekNative(frame))
        return EngineError::OtherFailure;
    reset(false);
    // Exact: in floating point a frame lands one short where the product falls just below a whole number.
    position = convertFrameCount(frame, getNativeSampleRate(), outputSampleRate);
    zeroOutputCount = 0;
    return EngineError::Success;
}

double ResamplingAudioFormatDecoder::getDurationMs()
{
    const double rate = getNativeSampleRate();
    return rate > 0.0 ? static_cast<double>(getNumFrames()) / (rate * 0.001) : 0.0;
}

int ResamplingAudioFormatDecoder::getNativeBlockFrames()
{
    return nativeBlockFrames;
}

std::uint64_t ResamplingAudioFormatDecoder::getPosition()
{
    return position;
}

std::int64_t ResamplingAudioFormatDecoder::decodePacket(const std::uint8_t*, std::uint64_t, float*, int)
{
    return 0;
}

float ResamplingAudioFormatDecoder::getOutputSampleRate()
{
    return outputSampleRate;
}

bool ResamplingAudioFormatDecoder::isEndOfStream()
{
    return position >= length;
}

bool ResamplingAudioFormatDecoder::isEndOfDecode()
{
    return zeroOutputCount >= zeroOutputLimit;
}

void ResamplingAudioFormatDecoder::reset(bool)
{
    if (converter)
        converter->reset();
    lastPulledFrames = 0;
}

int ResamplingAudioFormatDecoder::getPreSkip(bool)
{
    return 0;
}

} // namespace QLN
