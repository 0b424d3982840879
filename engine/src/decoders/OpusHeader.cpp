/*
 * Reads the little-endian header front to back and stops at the first value that does not fit.
 * Fields are stored as they are read, so after false the struct may hold parts of a refused
 * header.
 */
#include "decoders/OpusHeader.h"

#include <cstring>

namespace QLN
{

bool OpusHeader::parse(const std::uint8_t* d, std::uint64_t size)
{
    if (d == nullptr || size < 19 || std::memcmp(d, "OpusHead", 8) != 0)
        return false;
    version = d[8];
    channels = d[9];
    preSkip = static_cast<std::uint32_t>(d[10] | d[11] << 8);
    inputSampleRate = static_cast<std::uint32_t>(d[12]) | static_cast<std::uint32_t>(d[13]) << 8 |
                      static_cast<std::uint32_t>(d[14]) << 16 | static_cast<std::uint32_t>(d[15]) << 24;
    // The 16-bit step restores the sign: bytes 00 FF give 0xFF00, which becomes -256, or -1 dB.
    outputGain = static_cast<std::int16_t>(static_cast<std::uint16_t>(d[16] | d[17] << 8));
    mappingFamily = d[18];
    if ((version & 0xF0) != 0 || channels == 0)
        return false;
    std::uint64_t end = 19;
    if (mappingFamily == 0)
    {
        if (channels > 2)
            return false;
        streamCount = 1;
        coupledCount = channels == 2 ? 1 : 0;
        mapping[0] = 0;
        mapping[1] = 1;
    }
    else
    {
        // The mapping table starts at byte 21 with one byte per channel, so 6 channels need 27
        // bytes.
        end = 21 + static_cast<std::uint64_t>(channels);
        if (size < end)
            return false;
        streamCount = d[19];
        coupledCount = d[20];
        // At most 255 decoded channels use indices 0 to 254, which keeps 255 free to mean silence.
        if (streamCount == 0 || coupledCount > streamCount || streamCount + coupledCount > 255)
            return false;
        for (std::uint32_t i = 0; i < channels; ++i)
        {
            mapping[i] = d[21 + i];
            // 255 marks a silent channel; any other index must name a decoded channel.
            if (mapping[i] != 255 && mapping[i] >= streamCount + coupledCount)
                return false;
        }
    }
    return !(version <= 1 && size > end);
}

} // namespace QLN
