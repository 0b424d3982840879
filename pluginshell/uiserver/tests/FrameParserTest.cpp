#include "FrameParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QLN
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

struct Delivered
{
    int calls = 0;
    Bytes payload;
    FrameParser::DataType type = FrameParser::DataType::Binary;
};

int parse(Bytes& bytes, Delivered& delivered, std::uint64_t& frameSize)
{
    return FrameParser::parse(
        bytes.data(), bytes.size(),
        [&](const std::uint8_t* p, std::uint64_t n, FrameParser::DataType t)
        {
            ++delivered.calls;
            delivered.payload.assign(p, p + n);
            delivered.type = t;
        },
        frameSize);
}

Bytes record()
{
    return {0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f};
}

Bytes masked(std::uint8_t first, const Bytes& payload)
{
    Bytes frame{first, static_cast<std::uint8_t>(0x80 | payload.size()), 0x01, 0x02, 0x03, 0x04};
    for (std::size_t j = 0; j < payload.size(); ++j)
        frame.push_back(payload[j] ^ frame[2 + j % 4]);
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
        int calls;
        FrameParser::DataType type;
    };
    Bytes unmasked{0x82, 0x0e};
    for (auto b : record())
        unmasked.push_back(b);
    Bytes sixteen{0x82, 0xfe, 0x00, 0x10, 0, 0, 0, 0};
    sixteen.resize(sixteen.size() + 16, 0x41);

    const Case cases[] = {
        {"masked binary", masked(0x82, record()), FrameParser::kData, 1, FrameParser::DataType::Binary},
        {"unmasked binary", unmasked, FrameParser::kData, 1, FrameParser::DataType::Binary},
        {"text", masked(0x81, record()), FrameParser::kData, 1, FrameParser::DataType::Text},
        {"opcode 0 is binary", masked(0x80, record()), FrameParser::kData, 1, FrameParser::DataType::Binary},
        {"not final", masked(0x02, record()), FrameParser::kNotFinal, 0, FrameParser::DataType::Binary},
        {"close", masked(0x88, {}), FrameParser::kClose, 0, FrameParser::DataType::Binary},
        {"ping", masked(0x89, {}), FrameParser::kPing, 0, FrameParser::DataType::Binary},
        {"pong", masked(0x8a, {}), FrameParser::kPong, 0, FrameParser::DataType::Binary},
        {"16-bit length", sixteen, FrameParser::kData, 1, FrameParser::DataType::Binary},
    };
    for (auto c : cases)
    {
        Delivered delivered;
        std::uint64_t frameSize = 0;
        const std::size_t size = c.frame.size();
        EXPECT_EQ(parse(c.frame, delivered, frameSize), c.result) << c.name;
        EXPECT_EQ(frameSize, size) << c.name;
        EXPECT_EQ(delivered.calls, c.calls) << c.name;
        if (c.calls == 1)
        {
            EXPECT_EQ(delivered.type, c.type) << c.name;
        }
    }

    Bytes frame = masked(0x82, record());
    Delivered delivered;
    std::uint64_t frameSize = 0;
    parse(frame, delivered, frameSize);
    EXPECT_EQ(delivered.payload, record()) << "unmasked in place";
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
        Delivered delivered;
        std::uint64_t frameSize = 99;
        EXPECT_EQ(parse(part, delivered, frameSize), FrameParser::kIncomplete) << cut;
        EXPECT_EQ(delivered.calls, 0);
        EXPECT_EQ(part, before) << "nothing unmasked before the frame is whole";
        EXPECT_EQ(frameSize, cut >= 6 ? whole.size() : 0u) << cut;
    }

    // A 64-bit length of 2^40 in a short read, and the largest length of all (saturated frame size).
    Bytes huge{0x82, 0xff, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x55, 0x55};
    Delivered delivered;
    std::uint64_t frameSize = 0;
    EXPECT_EQ(parse(huge, delivered, frameSize), FrameParser::kIncomplete);
    EXPECT_EQ(frameSize, (std::uint64_t{1} << 40) + 14);
    Bytes largest{0x82, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(parse(largest, delivered, frameSize), FrameParser::kIncomplete);
    EXPECT_EQ(frameSize, ~std::uint64_t{0});
    EXPECT_EQ(delivered.calls, 0);
}

} // namespace
} // namespace QLN
