/*
 * Reads and writes RIFF/WAVE audio as one float vector per channel. readWav loads the whole file
 * into memory, walks its chunks to find the sample layout and the sample bytes, rejects what it
 * cannot decode, and only then splits the interleaved samples into channels. writeWav24 goes the
 * other way: it builds a header whose sizes follow from the frame and channel counts, interleaves
 * and quantises the samples into a second string, and writes both. Both directions go through the
 * same pair of little-endian helpers, so the result does not depend on the byte order of the
 * machine.
 */
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace QLN::Demo
{
namespace
{

constexpr std::uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xfffe;

// Starts at the last byte, the most significant one, and shifts it up as lower bytes arrive: 0x34
// 0x12 gives 0x12, then 0x1234. The result holds at most four bytes and is never sign-extended.
std::uint32_t readLe(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Appends the lowest byte first and drops whatever lies above the requested count, so -1 cast to
// unsigned and written with three bytes becomes ff ff ff.
void putLe(std::string& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

WavAudio readWav(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    // The data pointer set below points into this vector, so the vector has to outlive the
    // decoding loop.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(path + " is not a WAVE file");

    int format = 0, numChannels = 0, bits = 0, rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    // Chunks may come in any order and unknown ones are skipped. Fewer than eight bytes at the end
    // cannot hold a chunk header and end the walk.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const std::size_t size = readLe(&bytes[pos + 4], 4);
        const std::size_t body = pos + 8;
        // The loop condition guarantees body <= bytes.size(), so this subtraction cannot wrap,
        // whereas body + size could on a 32-bit size_t.
        if (size > bytes.size() - body)
            throw std::runtime_error(path + ": chunk runs past the end of the file");
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16)
        {
            format = static_cast<int>(readLe(&bytes[body], 2));
            numChannels = static_cast<int>(readLe(&bytes[body + 2], 2));
            rate = static_cast<int>(readLe(&bytes[body + 4], 4));
            bits = static_cast<int>(readLe(&bytes[body + 14], 2));
            // An extensible header keeps the real format code at offset 24, hence the minimum of
            // 26 bytes.
            if (format == kFormatExtensible && size >= 26)
                format = static_cast<int>(readLe(&bytes[body + 24], 2)); // the sub-format's first field
        }
        else if (std::memcmp(&bytes[pos], "data", 4) == 0)
        {
            data = &bytes[body];
            dataSize = size;
        }
        // Chunks are padded to an even length, but the pad byte is not counted in size: a 5-byte
        // chunk advances by 6.
        pos = body + size + (size & 1);
    }
    const bool pcm = format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
    const bool floats = format == kFormatFloat && bits == 32;
    if (data == nullptr || numChannels <= 0 || rate <= 0 || !(pcm || floats))
        throw std::runtime_error(path + ": unsupported WAVE layout");

    const int bytesPerSample = bits / 8;
    // The division drops an incomplete last frame: 100 bytes of 24-bit stereo are 16 frames of 6
    // bytes, and 4 bytes are ignored.
    const std::size_t frames = dataSize / static_cast<std::size_t>(bytesPerSample * numChannels);
    WavAudio audio;
    audio.sampleRate = rate;
    audio.channels.assign(static_cast<std::size_t>(numChannels), std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < numChannels; ++c)
        {
            const unsigned char* p = data + (f * numChannels + c) * bytesPerSample;
            const std::uint32_t raw = readLe(p, bytesPerSample);
            float value;
            if (floats)
                std::memcpy(&value, &raw, sizeof value);
            else
            {
                // Moves the sample's sign bit to bit 31 so that the shift back copies it
                // downwards. For 24 bits, 0xffffff becomes 0xffffff00 and then -1; 16-bit 0x8000
                // becomes -32768, which scales to -1.0.
                const int shift = 32 - bits;
                const auto sample = static_cast<std::int32_t>(raw << shift) >> shift; // sign-extend
                value = static_cast<float>(sample / std::ldexp(1.0, bits - 1));
            }
            audio.channels[c][f] = value;
        }
    return audio;
}

void writeWav24(const std::string& path, const WavAudio& audio)
{
    const int numChannels = static_cast<int>(audio.channels.size());
    const std::uint32_t frames = static_cast<std::uint32_t>(audio.numFrames());
    const bool extensible = numChannels > 2;
    const std::uint32_t blockAlign = 3u * numChannels;
    const std::uint32_t dataBytes = frames * blockAlign;

    std::string header;
    const std::uint32_t fmtSize = extensible ? 40 : 16;
    header += "RIFF";
    // The RIFF size counts everything after its own field, pad byte included. One mono frame gives
    // 4 + 24 + 11 + 1 = 40, in a file of 48 bytes.
    putLe(header, 4 + (8 + fmtSize) + (8 + dataBytes) + (dataBytes & 1), 4);
    header += "WAVEfmt ";
    putLe(header, fmtSize, 4);
    putLe(header, extensible ? kFormatExtensible : kFormatPcm, 2);
    putLe(header, static_cast<std::uint32_t>(numChannels), 2);
    putLe(header, static_cast<std::uint32_t>(audio.sampleRate), 4);
    putLe(header, static_cast<std::uint32_t>(audio.sampleRate) * blockAlign, 4);
    putLe(header, blockAlign, 2);
    putLe(header, 24, 2);
    // These 24 bytes bring the chunk from 16 to 40. The GUID starts at offset 16 + 2 + 2 + 4 = 24,
    // where readWav looks for the format.
    if (extensible)
    {
        putLe(header, 22, 2); // extension size
        putLe(header, 24, 2); // valid bits
        putLe(header, 0, 4);  // no speaker positions: the channels are ambisonic components
        static const unsigned char pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        header.append(reinterpret_cast<const char*>(pcmGuid), 16);
    }
    header += "data";
    putLe(header, dataBytes, 4);

    std::string body;
    body.reserve(dataBytes + 1);
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < numChannels; ++c)
        {
            const double x = std::clamp(static_cast<double>(audio.channels[c][f]), -1.0, 1.0);
            // Scaling by 8388607 keeps +1.0 inside the 24-bit range. Since readWav divides by
            // 8388608, full scale comes back slightly below 1.0, while 0.5 rounds to 4194304 and
            // returns exactly.
            const auto v = static_cast<std::int32_t>(std::lround(x * 8388607.0));
            putLe(body, static_cast<std::uint32_t>(v), 3);
        }
    if (dataBytes & 1)
        body.push_back('\0');

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(body.data(), static_cast<std::streamsize>(body.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening as
    // well as both writes.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace QLN::Demo
