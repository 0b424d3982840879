#pragma once

#include <cstdint>
#include <cstring>

namespace QLN::UI
{

/** UI kinds: which plug-in an instance belongs to. */
enum UIKind : std::uint16_t
{
    kConverter = 0,
    kController = 1,
    kSpatialiser = 2,
    kNoKind = 3,
};

/** Property ids with a protocol meaning; ids from kFirstParameter on are plug-in parameters. */
enum PropertyId : std::uint16_t
{
    kRegister = 0,     // ask for the instance's current values (value ignored)
    kGestureBegin = 1, // value: the property id of the parameter
    kGestureEnd = 2,   // value: the property id of the parameter
    kPlaybackTime = 3, // value: seconds
    kBlobHeader = 4,   // raw link only; value: byte count of the text that follows, zero byte included
    kFirstParameter = 5,
};

/** Index value meaning "no index" (and, in a raw-link request, "give me a new one"). */
constexpr std::uint16_t kNoIndex = 0xFFFF;

/** The 14-byte UI protocol record: kind, index and property id (unsigned 16-bit) and a double value, all
 *  little-endian, no padding. Use toBytes/fromBytes to move it to and from the wire. */
struct Message
{
    std::uint16_t uiKind = kNoKind;
    std::uint16_t index = kNoIndex;
    std::uint16_t propertyId = 0;
    double value = 0.0;

    static constexpr std::size_t kSize = 14;

    void toBytes(std::uint8_t* out) const noexcept
    {
        // The host is little-endian (x86-64), like the wire format.
        std::memcpy(out, &uiKind, 2);
        std::memcpy(out + 2, &index, 2);
        std::memcpy(out + 4, &propertyId, 2);
        std::memcpy(out + 6, &value, 8);
    }

    static Message fromBytes(const std::uint8_t* in) noexcept
    {
        Message m;
        std::memcpy(&m.uiKind, in, 2);
        std::memcpy(&m.index, in + 2, 2);
        std::memcpy(&m.propertyId, in + 4, 2);
        std::memcpy(&m.value, in + 6, 8);
        return m;
    }
};

} // namespace QLN::UI
