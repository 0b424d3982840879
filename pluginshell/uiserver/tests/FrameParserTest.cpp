/*
 * Checks, byte by byte, how WebSocket frames from a client are recognised, measured, unmasked and
 * refused. The helpers build a masked frame around a payload, and the tests hand it to the parser,
 * which reports a result code, the frame's size and a payload pointer into the caller's own
 * buffer. Because unmasking rewrites that buffer, the parser needs writable bytes, and the payload
 * can be read just while they live.
 */
#include "FrameParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QLN
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

int parse(Bytes& bytes, FrameParser::Frame& frame, std::uint64_t& frameSize)
{
    return FrameParser::parse(bytes.data(), bytes.size(), frame, frameSize);
}

Bytes record()
{
    return {0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f};
}

// Builds a client frame with the key 1, 2, 3, 4. A payload of 14 bytes gives the second byte 0x8e,
// the mask bit plus the length. Above 125 bytes that byte is replaced by 0xfe and the length
// follows in two bytes, high byte first: 130 becomes 0x00 0x82. Payloads must stay below 65,536
// bytes, since there is no 64-bit form here.
Bytes masked(std::uint8_t first, const Bytes& payload)
{
    Bytes frame{first, static_cast<std::uint8_t>(0x80 | payload.size())};
    if (payload.size() > 125)
    {
        frame[1] = 0xfe;
        frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    }
    for (std::uint8_t k : {0x01, 0x02, 0x03, 0x04})
        frame.push_back(k);
    // An index rather than a pointer, since the vector may move its bytes while it grows in the
    // loop.
    const std::size_t key = frame.size() - 4;
    for (std::size_t j = 0; j < payload.size(); ++j)
        frame.push_back(payload[j] ^ frame[key + j % 4]);
    return frame;
}

TEST(UiFrameParser, AcceptKeyOfTheRfcExample)
{
    EXPECT_EQ(makeAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // A second key, digest worked out with Python's hashlib and base64.
    EXPECT_EQ(makeAcceptKey("AAAAAAAAAAAAAAAAAAAAAA=="), "ICX+Yqv66kxgM0FcWaLWlFLwTAI=");
}

TEST(UiFrameParser, FrameCases)
{
    struct Case
    {
        const char* name;
        Bytes frame;
        int result;
        int opcode;
        bool final;
    };
    Bytes sixteen(130, 0x41);
    // A length of 16 would fit the short form, yet the two-byte form must be accepted for it too.
    Bytes sixteenBits{0x82, 0xfe, 0x00, 0x10, 0, 0, 0, 0};
    sixteenBits.resize(sixteenBits.size() + 16, 0x41);

    const Case cases[] = {
        {"masked binary", masked(0x82, record()), FrameParser::kData, 2, true},
        {"text", masked(0x81, record()), FrameParser::kData, 1, true},
        {"first fragment", masked(0x02, record()), FrameParser::kNotFinal, 2, false},
        {"middle continuation", masked(0x00, record()), FrameParser::kContinuation, 0, false},
        {"last continuation", masked(0x80, record()), FrameParser::kContinuation, 0, true},
        {"close", masked(0x88, {0x03, 0xe8}), FrameParser::kClose, 8, true},
        {"ping", masked(0x89, {1, 2, 3}), FrameParser::kPing, 9, true},
        {"pong", masked(0x8a, {}), FrameParser::kPong, 10, true},
        {"16-bit length", sixteenBits, FrameParser::kData, 2, true},
        {"16-bit masked", masked(0x82, sixteen), FrameParser::kData, 2, true},
    };
    // Copied, because parsing unmasks the bytes in place and the table is const.
    for (auto c : cases)
    {
        FrameParser::Frame frame;
        std::uint64_t frameSize = 0;
        const std::size_t size = c.frame.size();
        EXPECT_EQ(parse(c.frame, frame, frameSize), c.result) << c.name;
        EXPECT_EQ(frameSize, size) << c.name;
        EXPECT_EQ(frame.opcode, c.opcode) << c.name;
        EXPECT_EQ(frame.final, c.final) << c.name;
        // The payload has to end where the frame ends, which holds for the empty pong as well.
        EXPECT_EQ(frame.payload + frame.length, c.frame.data() + size) << c.name;
    }

    Bytes bytes = masked(0x82, record());
    FrameParser::Frame frame;
    std::uint64_t frameSize = 0;
    parse(bytes, frame, frameSize);
    EXPECT_EQ(Bytes(frame.payload, frame.payload + frame.length), record()) << "unmasked in place";
    EXPECT_EQ(frame.type, FrameParser::DataType::Binary);
}

TEST(UiFrameParser, FramesAClientMustNotSendAreProtocolErrorsAsSoonAsTheHeaderShowsThem)
{
    Bytes unmasked{0x82, 0x0e};
    for (auto b : record())
        unmasked.push_back(b);
    Bytes longPing = masked(0x89, Bytes(126, 0x20));
    // 0xff announces an eight-byte length, and its first byte 0x80 sets the one bit that must be
    // zero.
    Bytes topBit{0x82, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    const struct
    {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"unmasked", unmasked},
        {"unmasked, header only", {0x82, 0x0e}},
        {"reserved bit 1", masked(0xc2, record())},
        {"reserved bit 2", masked(0xa2, record())},
        {"reserved bit 3", masked(0x92, record())},
        {"reserved data opcode 3", masked(0x83, {})},
        {"reserved data opcode 7", masked(0x87, {})},
        {"reserved control opcode 11", masked(0x8b, {})},
        {"reserved control opcode 15", masked(0x8f, {})},
        {"fragmented ping", masked(0x09, {})},
        {"fragmented close", masked(0x08, {})},
        {"ping of 126 bytes", longPing},
        {"ping of 126 bytes, header only", Bytes(longPing.begin(), longPing.begin() + 2)},
        {"64-bit length with the top bit", topBit},
    };
    for (auto c : cases)
    {
        FrameParser::Frame frame;
        std::uint64_t frameSize = 99;
        EXPECT_EQ(parse(c.frame, frame, frameSize), FrameParser::kProtocolError) << c.name;
        EXPECT_EQ(frame.payload, nullptr) << c.name;
    }
}

// The accepted codes have gaps: 1004 to 1006 and 1015 are refused although their neighbours pass,
// and 2999 and 5000 lie just outside the upper range.
TEST(UiFrameParser, CloseCodesThatMayBeEchoed)
{
    for (int code :
         {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999})
        EXPECT_TRUE(FrameParser::isValidCloseCode(static_cast<std::uint16_t>(code))) << code;
    for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535})
        EXPECT_FALSE(FrameParser::isValidCloseCode(static_cast<std::uint16_t>(code))) << code;
}

TEST(UiFrameParser, LengthsAreCheckedAgainstTheBytesReceived)
{
    const Bytes whole = masked(0x82, record());
    // Every cut of a frame is incomplete; nothing is delivered and the frame size is known once the header
    // is.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
    {
        Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes before = part;
        FrameParser::Frame frame;
        std::uint64_t frameSize = 99;
        EXPECT_EQ(parse(part, frame, frameSize), FrameParser::kIncomplete) << cut;
        EXPECT_EQ(frame.payload, nullptr);
        EXPECT_EQ(part, before) << "nothing unmasked before the frame is whole";
        // The header is two bytes and the four-byte key, so cuts 0 to 5 give 0 and cuts 6 to 19
        // give 20. The starting 99 shows that the 0 is written and not left over.
        EXPECT_EQ(frameSize, cut >= 6 ? whole.size() : 0u) << cut;
    }

    // A 64-bit length of 2^40 in a short read, and the largest length allowed.
    Bytes huge{0x82, 0xff, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x55, 0x55};
    FrameParser::Frame frame;
    std::uint64_t frameSize = 0;
    EXPECT_EQ(parse(huge, frame, frameSize), FrameParser::kIncomplete);
    EXPECT_EQ(frameSize, (std::uint64_t{1} << 40) + 14);
    // A payload of 2^63 - 1 bytes and a 14-byte header still fit an unsigned 64-bit size, so the
    // sum doesn't wrap.
    Bytes largest{0x82, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(parse(largest, frame, frameSize), FrameParser::kIncomplete);
    EXPECT_EQ(frameSize, (~std::uint64_t{0} >> 1) + 14);
    EXPECT_EQ(frame.payload, nullptr);
}

} // namespace
} // namespace QLN
