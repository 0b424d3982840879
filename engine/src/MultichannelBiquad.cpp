/*
 * Filters several channels with one shared setting, using a separate Biquad for each channel.
 * setParameter only stores limited values; they take effect when updateCoefficients designs the
 * sections from them, so that call has to follow a change. process then filters, or just copies
 * while bypassed.
 */
#include "engine/MultichannelBiquad.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace QLN
{

namespace
{

constexpr int noDesign = 8;

void copyChannel(const float* in, float* out, int numSamples) noexcept
{
    if (in != out && numSamples > 0)
        std::memmove(out, in, static_cast<std::size_t>(numSamples) * sizeof(float));
}

} // namespace

// A negative channel count becomes 0, because its cast to size_t would ask for a huge vector.
MultichannelBiquad::MultichannelBiquad(float rate, int kind, int channels)
    : sampleRate(rate), numChannels(std::max(channels, 0)),
      sections(static_cast<std::size_t>(std::max(channels, 0)), Biquad(rate, noDesign))
{
    // A kind outside 0 to 2, such as the 3 FilterBank passes, is refused here and leaves the
    // sections as built with noDesign.
    setType(rate, kind);
}

EngineError MultichannelBiquad::setType(float rate, int kind) noexcept
{
    sampleRate = rate;
    if (kind < 0 || kind > 2)
        return EngineError::InvalidParameter;
    for (Biquad& b : sections)
        b.setType(rate, kind);
    return EngineError::Success;
}

EngineError MultichannelBiquad::setParameter(int param, float value) noexcept
{
    switch (param)
    {
    case 0:
        // A request for 30000 is stored as 20000, and getParameter then returns 20000.
        frequency.store(std::clamp(value, 10.0f, 20000.0f), std::memory_order_relaxed);
        return EngineError::Success;
    case 1:
        q.store(std::max(value, 0.0f), std::memory_order_relaxed);
        return EngineError::Success;
    case 2:
        gain.store(std::clamp(value, 0.0f, 5.0f), std::memory_order_relaxed);
        return EngineError::Success;
    default:
        return EngineError::InvalidParameter;
    }
}

float MultichannelBiquad::getParameter(int param) const noexcept
{
    switch (param)
    {
    case 0:
        return frequency.load(std::memory_order_relaxed);
    case 1:
        return q.load(std::memory_order_relaxed);
    case 2:
        return gain.load(std::memory_order_relaxed);
    default:
        return 0.0f;
    }
}

EngineError MultichannelBiquad::updateCoefficients() noexcept
{
    const float f = frequency.load(std::memory_order_relaxed);
    const float qv = q.load(std::memory_order_relaxed);
    const float g = gain.load(std::memory_order_relaxed);
    bool allDesigned = true;
    // design stands before the && so that it runs for every section; the other way round, one
    // refusal would skip the channels after it.
    for (Biquad& b : sections)
        allDesigned = b.design(f, qv, g) && allDesigned;
    return allDesigned ? EngineError::Success : EngineError::InvalidParameter;
}

void MultichannelBiquad::process(const float* const* in, float* const* out, int channels,
                                 int numSamples) noexcept
{
    if (isBypassed())
    {
        for (int c = 0; c < channels; ++c)
            copyChannel(in[c], out[c], numSamples);
        return;
    }
    // With 2 sections and 6 channels, channels 0 and 1 are filtered and 2 to 5 are copied
    // unchanged.
    const int filtered = std::min(channels, numChannels);
    for (int c = 0; c < filtered; ++c)
        sections[static_cast<std::size_t>(c)].process(in[c], out[c], numSamples);
    for (int c = filtered; c < channels; ++c)
        copyChannel(in[c], out[c], numSamples);
}

} // namespace QLN
