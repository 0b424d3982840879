/*
 * Decodes one client WebSocket frame from the front of a receive buffer and computes the accept
 * value of the handshake. The parser judges the first two bytes, then works out the header length,
 * the payload length and the whole frame size, and stops as incomplete wherever bytes are lacking.
 * After a complete frame the caller skips frameSize bytes; after an incomplete one it calls again
 * with the same bytes and more behind them.
 */
#include "FrameParser.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstdint>
#include <limits>

namespace QLN
{

int FrameParser::parse(std::uint8_t* data, std::size_t size, Frame& frame, std::uint64_t& frameSize)
{
    frameSize = 0;
    frame = Frame{};
    if (size < 2)
        return kIncomplete;

    const bool fin = (data[0] & 0x80) != 0;
    const bool reserved = (data[0] & 0x70) != 0;
    const int opcode = data[0] & 0x0F;
    const bool masked = (data[1] & 0x80) != 0;
    const int code = data[1] & 0x7F;
    const bool control = (opcode & 0x08) != 0;

    // No extension is negotiated, so no reserved bit may be set; opcodes 3-7 and 11-15 are reserved; every
    // client frame is masked; control frames are short and never fragmented.
    const bool knownOpcode = opcode <= 2 || (opcode >= 8 && opcode <= 10);
    if (reserved || !knownOpcode || !masked ||
        (control && (!fin || code > static_cast<int>(kMaxControlPayload))))
        return kProtocolError;

    // Two fixed bytes, the extended length and the 4-byte mask key: 6, 8 or 14 bytes in all.
    const std::size_t header = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + 4;
    if (size < header)
        return kIncomplete;

    std::uint64_t length = static_cast<std::uint64_t>(code);
    if (code == 126)
        length = (static_cast<std::uint64_t>(data[2]) << 8) | data[3];
    else if (code == 127)
    {
        if ((data[2] & 0x80) != 0)
            return kProtocolError;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | data[2 + i];
    }

    // The top bit is clear, so the sum cannot overflow.
    frameSize = header + length;
    // frameSize is already set here, so the caller can refuse a frame too long for its buffer
    // without waiting for the rest.
    if (frameSize > size)
        return kIncomplete;

    // Unmasking waits for the whole frame, because a second pass over the same bytes would mask
    // them again.
    std::uint8_t* payload = data + header;
    const std::uint8_t* key = data + header - 4;
    for (std::uint64_t j = 0; j < length; ++j)
        payload[j] ^= key[j % 4];
    frame.payload = payload;
    frame.length = length;
    frame.opcode = opcode;
    frame.final = fin;
    frame.type = opcode == 1 ? DataType::Text : DataType::Binary;

    switch (opcode)
    {
    case 0:
        return kContinuation;
    case 8:
        return kClose;
    case 9:
        return kPing;
    case 10:
        return kPong;
    default:
        // Opcodes 1 and 2 arrive here; the others were refused above or have their own case.
        return fin ? kData : kNotFinal;
    }
}

bool FrameParser::isValidCloseCode(std::uint16_t code) noexcept
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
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
    // The 20 digest bytes give 28 characters with no closing zero, hence the explicit length.
    return std::string(encoded, sizeof(encoded));
}

} // namespace QLN
