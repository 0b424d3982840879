#pragma once

#include "dsp/DspOps.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

namespace QLN
{

/** A planar block of audio: numChannels arrays of numSamples samples, either owned or a view over
    channel arrays that belong to someone else. No operation checks bounds. */
template <typename Sample> class AudioBuffer
{
  public:
    /** Owning: allocates numChannels zeroed arrays of numSamples samples (std::bad_alloc on failure). */
    AudioBuffer(int numSamplesToAllocate, int numChannelsToAllocate)
        : numSamples(numSamplesToAllocate), numChannels(numChannelsToAllocate), ownsChannels(true)
    {
        auto table = std::make_unique<Sample*[]>(static_cast<std::size_t>(numChannels));
        int made = 0;
        try
        {
            for (; made < numChannels; ++made)
                table[made] = new Sample[static_cast<std::size_t>(numSamples)]();
        }
        catch (...)
        {
            for (int i = 0; i < made; ++i)
                delete[] table[i];
            throw;
        }
        channels = table.release();
    }

    /** Non-owning view over numChannelsToView arrays of numSamplesToView samples each. The channel
        pointers are copied, so the view may be re-pointed without touching the caller's table. Views of up
        to kMaxInlineChannels channels allocate nothing and may be made on an audio thread. */
    AudioBuffer(Sample* const* channelArrays, int numChannelsToView, int numSamplesToView)
        : numSamples(numSamplesToView), numChannels(numChannelsToView), ownsChannels(false)
    {
        channels = numChannels <= kMaxInlineChannels ? inlineChannels
                                                     : new Sample*[static_cast<std::size_t>(numChannels)];
        for (int i = 0; i < numChannels; ++i)
            channels[i] = channelArrays[i];
    }

    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    ~AudioBuffer()
    {
        if (ownsChannels)
            for (int i = 0; i < numChannels; ++i)
                delete[] channels[i];
        if (channels != inlineChannels)
            delete[] channels;
    }

    /** Zeroes numSamples samples of every channel. */
    void clear() noexcept
    {
        if (numSamples <= 0)
            return;
        for (int i = 0; i < numChannels; ++i)
            std::memset(channels[i], 0, sizeof(Sample) * static_cast<std::size_t>(numSamples));
    }

    /** Channel i += src channel i for every channel of this buffer, over numSamples samples. */
    void add(const AudioBuffer& src) noexcept { addFrom(src, numSamples); }

    /** Channel i += src channel i for every channel of this buffer, over count samples. */
    void addFrom(const AudioBuffer& src, int count) noexcept
    {
        if (count <= 0)
            return;
        for (int i = 0; i < numChannels; ++i)
            addSamples(channels[i], src.channels[i], count);
    }

    /** Channel i += src channel (firstSourceChannel + i) for i < count channels, over frames samples. */
    void addRange(const AudioBuffer& src, int firstSourceChannel, int count, int frames) noexcept
    {
        if (frames <= 0)
            return;
        for (int i = 0; i < count; ++i)
            addSamples(channels[i], src.channels[firstSourceChannel + i], frames);
    }

    /** Root of the sum of x^2 / count over the first count samples of a channel (each square is
        divided before it is added). */
    float getRms(int channel, int count) const noexcept
    {
        if (count <= 0)
            return 0.0f;
        float sum = 0.0f;
        const Sample* x = channels[channel];
        for (int i = 0; i < count; ++i)
            sum += static_cast<float>(x[i] * x[i]) / static_cast<float>(count);
        return std::sqrt(sum);
    }

    static constexpr int kMaxInlineChannels = 64;

    int numSamples = 0;
    int numChannels = 0;
    bool ownsChannels = false;
    Sample** channels = nullptr;
    DspOps ops;

  private:
    Sample* inlineChannels[kMaxInlineChannels] = {};

    void addSamples(Sample* dst, const Sample* src, int count) const noexcept
    {
        if constexpr (std::is_same_v<Sample, float>)
            ops.add(dst, src, dst, static_cast<std::size_t>(count));
        else
            for (int k = 0; k < count; ++k)
                dst[k] += src[k];
    }
};

} // namespace QLN
