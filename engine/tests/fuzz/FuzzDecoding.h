#pragma once

// Shared by the decoder fuzz targets: drive a stream decoder through decode calls, a seek and more calls,
// and check that every call stays inside what it was given.

#include "engine/AudioFormatDecoder.h"

#include <cstdint>
#include <vector>

namespace QLN::fuzz
{

inline void exercise(AudioFormatDecoder& d, std::uint64_t seekTo)
{
    const int channels = d.getNumChannels();
    if (channels < 0)
        __builtin_trap();
    // A guard zone after the block: nothing may be written there.
    const int block = 256;
    std::vector<float> out(static_cast<std::size_t>(block) + 64, 12345.0f);
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 24 && !d.isEndOfDecode() && !d.isEndOfStream(); ++i)
        {
            const std::uint64_t n = d.decode(out.data(), block);
            if (n > static_cast<std::uint64_t>(block) || out[block] != 12345.0f)
                __builtin_trap();
        }
        d.seekToFrame(seekTo);
        (void)d.getDurationMs();
        (void)d.getNumTotalSamples();
    }
}

} // namespace QLN::fuzz
