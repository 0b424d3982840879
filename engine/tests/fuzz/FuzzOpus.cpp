// Fuzz target: OpusHead parsing and packet decoding. Input: one length byte, that many header bytes, then
// packets, each a 16-bit little-endian length and its bytes.

#include "decoders/DecoderOpus.h"

#include <algorithm>
#include <vector>

// Builds a decoder from the fuzzed header and, if one is made, feeds it at most eight packets in
// order, resetting it after the fourth so that later packets meet a restarted decoder. It traps
// when a decode returns a count outside the output block or changes the buffer's last sample.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // A length byte larger than the input is cut to what follows it: 200 with 11 bytes in all
    // gives 10.
    const std::size_t headerSize = std::min<std::size_t>(data[0], size - 1);
    std::vector<std::uint8_t> header(data + 1, data + 1 + headerSize);
    QLN::AudioFormatDecoder* made = nullptr;
    QLN_CreateAudioFormatDecoderFromHeader(&made, header.data(), header.size());
    if (made == nullptr)
        return 0;
    const int frames = made->getNativeBlockFrames();
    const int channels = made->getNumChannels();
    std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) + 16,
                           777.0f);
    std::size_t at = 1 + headerSize;
    for (int i = 0; i < 8 && at + 2 <= size; ++i)
    {
        // The loop condition keeps size - at - 2 from wrapping below zero. Bytes 5, 1 ask for 261,
        // cut to the bytes left.
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        std::vector<std::uint8_t> packet(data + at + 2, data + at + 2 + length);
        const std::int64_t n = made->decodePacket(packet.data(), packet.size(), out.data(), frames);
        if (n < 0 || n > static_cast<std::int64_t>(frames) * channels || out[out.size() - 1] != 777.0f)
            __builtin_trap();
        if (i == 3)
            made->reset(true);
        at += 2 + length;
    }
    delete made;
    return 0;
}
