#include "renderer/SampleRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace QLN
{

namespace
{

int converterType(int quality) noexcept
{
    switch (quality)
    {
    case 0:
        return SRC_SINC_FASTEST;
    case 1:
        return SRC_LINEAR;
    default:
        return SRC_SINC_BEST_QUALITY;
    }
}

/** A non-negative frame count in double, truncated into the unsigned 64-bit range. */
std::uint64_t truncateCount(double frames) noexcept
{
    if (!(frames > 0.0)) // also NaN
        return 0;
    if (frames >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

} // namespace

SampleRateConverter::SampleRateConverter(int numChannels, float inRate, float outRate, int converterQuality,
                                         InputCallback callback)
    : channels(numChannels), inputRate(inRate), outputRate(outRate),
      ratio(static_cast<double>(outRate / inRate)), quality(converterQuality),
      inputCallback(std::move(callback))
{
    if (channels < 1)
        return; // libsamplerate refuses it too; every count below divides by the channel count
    int error = 0;
    if (inputCallback)
        state = src_callback_new(&SampleRateConverter::callbackTrampoline, converterType(quality), channels,
                                 &error, this);
    else
        state = src_new(converterType(quality), channels, &error);
}

SampleRateConverter::SampleRateConverter(int numChannels, int converterQuality, InputCallback callback)
    : SampleRateConverter(numChannels, 1.0f, 1.0f, converterQuality, std::move(callback))
{
}

SampleRateConverter::~SampleRateConverter()
{
    if (state != nullptr)
        src_delete(state);
}

std::uint64_t SampleRateConverter::process(const float* in, std::uint64_t inSamples, float* out,
                                           std::uint64_t outSamples, bool endOfInput) noexcept
{
    if (state == nullptr || inputCallback)
        return 0;
    const double currentRatio = ratio.load();
    if (currentRatio == 1.0)
    {
        // Never more than the output holds.
        const std::uint64_t n = std::min(inSamples, outSamples);
        if (n > 0)
            std::memmove(out, in, n * sizeof(float));
        return n;
    }
    const auto frameCount = [this](std::uint64_t samples)
    {
        const std::uint64_t frames = samples / static_cast<std::uint64_t>(channels);
        return static_cast<long>(std::min<std::uint64_t>(frames, std::numeric_limits<long>::max()));
    };
    SRC_DATA data{};
    data.data_in = in;
    data.data_out = out;
    data.input_frames = frameCount(inSamples);
    data.output_frames = frameCount(outSamples);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = currentRatio;
    if (src_process(state, &data) != 0)
        return 0;
    return static_cast<std::uint64_t>(data.output_frames_gen) * static_cast<std::uint64_t>(channels);
}

std::uint64_t SampleRateConverter::readFromCallback(float* out, std::uint64_t samples) noexcept
{
    if (state == nullptr || !inputCallback)
        return 0;
    const std::uint64_t frames = std::min<std::uint64_t>(samples / static_cast<std::uint64_t>(channels),
                                                         std::numeric_limits<long>::max());
    const long read = src_callback_read(state, ratio.load(), static_cast<long>(frames), out);
    if (read <= 0)
        return 0;
    return static_cast<std::uint64_t>(read) * static_cast<std::uint64_t>(channels);
}

void SampleRateConverter::reset() noexcept
{
    if (state != nullptr)
        src_reset(state);
}

std::uint64_t SampleRateConverter::inputFramesFor(std::uint64_t n) const noexcept
{
    return truncateCount(static_cast<double>(n) * (1.0 / ratio.load()));
}

std::uint64_t SampleRateConverter::outputFramesFor(std::uint64_t n) const noexcept
{
    return truncateCount(static_cast<double>(n) * ratio.load());
}

long SampleRateConverter::callbackTrampoline(void* data, float** input)
{
    auto* self = static_cast<SampleRateConverter*>(data);
    return self->inputCallback(input);
}

} // namespace QLN
