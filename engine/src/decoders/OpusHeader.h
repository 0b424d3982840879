#pragma once

#include <cstdint>

namespace QLN
{

/** An Ogg Opus identification header ("OpusHead", RFC 7845). */
struct OpusHeader
{
    std::uint64_t version = 0;
    std::uint32_t channels = 0;
    std::uint32_t preSkip = 0; ///< frames at 48000 Hz
    std::uint32_t inputSampleRate = 0;
    std::int32_t outputGain = 0; ///< Q7.8 decibels
    std::uint32_t mappingFamily = 0;
    std::uint32_t streamCount = 0;
    std::uint32_t coupledCount = 0;
    std::uint8_t mapping[255] = {};

    /** Parses size bytes; false when they are not a usable header: too short or not "OpusHead", a version
        of 16 or above, no channels, stream counts or mapping bytes that do not fit together, a field
        beyond the end, more than 2 channels in family 0, or trailing bytes after a version 0 or 1 header. */
    bool parse(const std::uint8_t* data, std::uint64_t size);
};

} // namespace QLN
