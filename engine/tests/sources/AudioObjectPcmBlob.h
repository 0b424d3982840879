#pragma once

// The engine's "pcm" blobs made in memory, for the audio objects' tests and benchmark.

#include <cstdint>
#include <cstring>
#include <vector>

namespace objecttest
{

/** A "pcm" blob of float samples: the 32-byte header ("pcm\0", format 0, channels, frames, layout 29,
    rate), then the interleaved samples. */
inline std::vector<char> pcmBlob(const std::vector<float>& interleaved, std::uint64_t channels, float rate)
{
    std::vector<char> b(32 + interleaved.size() * sizeof(float));
    const std::uint64_t frames = interleaved.size() / channels;
    const std::int32_t format = 0, layout = 29;
    std::memcpy(b.data(), "pcm\0", 4);
    std::memcpy(b.data() + 4, &format, 4);
    std::memcpy(b.data() + 8, &channels, 8);
    std::memcpy(b.data() + 16, &frames, 8);
    std::memcpy(b.data() + 24, &layout, 4);
    std::memcpy(b.data() + 28, &rate, 4);
    std::memcpy(b.data() + 32, interleaved.data(), interleaved.size() * sizeof(float));
    return b;
}

} // namespace objecttest
