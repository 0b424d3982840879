#include "FrameParser.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstdint>
#include <limits>

namespace QLN
{

int FrameParser::parse(std::uint8_t* data, std::size_t size, const Callback& callback,
                       std::uint64_t& frameSize)
{
    frameSize = 0;
    if (size < 2)
        return kIncomplete;

    const bool fin = (data[0] & 0x80) != 0;
    const int opcode = data[0] & 0x0F;
    const bool masked = (data[1] & 0x80) != 0;
    const int code = data[1] & 0x7F;

    std::size_t header = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (size < header)
        return kIncomplete;

    std::uint64_t length = static_cast<std::uint64_t>(code);
    if (code == 126)
        length = (static_cast<std::uint64_t>(data[2]) << 8) | data[3];
    else if (code == 127)
    {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | data[2 + i];
    }

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    frameSize = length > kMax - header ? kMax : header + length;
    if (frameSize > size)
        return kIncomplete;

    if (!fin)
        return kNotFinal;
    if (opcode == 8)
        return kClose;
    if (opcode == 9)
        return kPing;
    if (opcode == 10)
        return kPong;

    std::uint8_t* payload = data + header;
    if (masked)
    {
        const std::uint8_t* key = data + header - 4;
        for (std::uint64_t j = 0; j < length; ++j)
            payload[j] ^= key[j % 4];
    }
    if (callback)
        callback(payload, length, opcode == 1 ? DataType::Text : DataType::Binary);
    return kData;
}

std::string makeAcceptKey(std::string_view key)
{
    static constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
    sha1_update(&context, sizeof(kGuid) - 1, reinterpret_cast<const std::uint8_t*>(kGuid));
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, SHA1_DIGEST_SIZE, digest);

    char encoded[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
    base64_encode_raw(encoded, SHA1_DIGEST_SIZE, digest);
    return std::string(encoded, sizeof(encoded));
}

} // namespace QLN
