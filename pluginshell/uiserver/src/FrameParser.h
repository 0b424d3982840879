#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace QLN
{

/** Parser of the WebSocket frames a browser sends (single, unfragmented frames). */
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
        kIncomplete = -1, // the bytes do not yet hold the whole frame; nothing delivered or changed
        kData = 0,        // a data frame was delivered to the callback
        kNotFinal = 1,    // FIN clear: dropped
        kClose = 2,
        kPing = 3,
        kPong = 4,
    };

    using Callback = std::function<void(const std::uint8_t* payload, std::uint64_t length, DataType type)>;

    /**
     * Parses the frame at the start of data (size bytes received). Every length in the header is checked
     * against size: nothing outside the received bytes is read or written. When the header is complete,
     * frameSize receives the frame's whole length (header and payload; saturated at the largest value),
     * else 0. A complete masked frame is unmasked in place.
     */
    static int parse(std::uint8_t* data, std::size_t size, const Callback& callback,
                     std::uint64_t& frameSize);
};

/** The Sec-WebSocket-Accept value for a client key: base64 of the SHA-1 of the key and the RFC 6455 GUID. */
std::string makeAcceptKey(std::string_view key);

} // namespace QLN
