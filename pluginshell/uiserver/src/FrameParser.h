#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QLN
{

/** Parser of the WebSocket frames a client sends (RFC 6455, section 5). */
class FrameParser
{
  public:
    enum class DataType : int
    {
        Text = 1,
        Binary = 2,
    };

    enum Result : int
    {
        kIncomplete = -1,   // the bytes do not yet hold the whole frame; nothing delivered or changed
        kData = 0,          // a whole text or binary message in one frame
        kNotFinal = 1,      // the first frame of a fragmented text or binary message
        kClose = 2,         // a close frame
        kPing = 3,          // a ping frame
        kPong = 4,          // a pong frame
        kContinuation = 5,  // a continuation frame (frame.final tells whether it ends the message)
        kProtocolError = 6, // a frame a client must not send: the connection is to be failed with 1002
    };

    /** One parsed frame; payload points into the parsed bytes (unmasked in place). */
    struct Frame
    {
        const std::uint8_t* payload = nullptr;
        std::uint64_t length = 0;
        int opcode = 0;
        bool final = false;
        DataType type = DataType::Binary;
    };

    /** Close status codes the server sends. */
    static constexpr std::uint16_t kCloseNormal = 1000;
    static constexpr std::uint16_t kCloseProtocolError = 1002;
    static constexpr std::uint16_t kCloseTooBig = 1009;

    /** The longest payload of a control frame. */
    static constexpr std::uint64_t kMaxControlPayload = 125;

    /**
     * Parses the frame at the start of data (size bytes received). A frame that breaks the rules for client
     * frames (not masked, a reserved bit or opcode, a control frame that is fragmented or longer than 125
     * bytes, a 64-bit length with its top bit set) is kProtocolError as soon as its header shows it. Every
     * length in the header is checked against size: nothing outside the received bytes is read or written.
     * When the header is complete, frameSize receives the frame's whole length (header and payload), else 0.
     * A complete frame is unmasked in place.
     */
    static int parse(std::uint8_t* data, std::size_t size, Frame& frame, std::uint64_t& frameSize);

    /** Whether a status code received in a close frame may be echoed (RFC 6455, section 7.4). */
    static bool isValidCloseCode(std::uint16_t code) noexcept;
};

/** The Sec-WebSocket-Accept value for a client key: base64 of the SHA-1 of the key and the RFC 6455 GUID. */
std::string makeAcceptKey(std::string_view key);

} // namespace QLN
