#pragma once

#include <cstdint>

namespace QLN
{

/** An interleaved block of float samples: numFrames frames of numChannels channels, numSamples in
    all. The engine renders into it; it owns its data only when ownsData is set. */
struct InterleavedBlock
{
    float* data = nullptr;
    std::int32_t numSamples = 0;
    std::int32_t numFrames = 0;
    std::int32_t numChannels = 0;
    bool ownsData = false;
};

} // namespace QLN
