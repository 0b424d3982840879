#pragma once

#include <type_traits>

namespace QLN
{

/** The acoustic properties of one room, as a host hands them to Physics::setRoomProperties. All ten
    fields are read; hosts fill this one record type rather than their own array of floats. The defaults
    are those of a room that was just added. Out-of-range values are clamped when applied, never rejected. */
struct RoomProperties
{
    float brightness = 0.0f;      ///< high-frequency factor of every wall, [0, 1]
    float reflectionScale = 0.0f; ///< multiplies every wall gain, [0, 2]
    float gainPositiveY = 1.0f;   ///< reflection gain of the ceiling (wall 0), [0, 1]
    float gainNegativeY = 1.0f;   ///< reflection gain of the floor (wall 5), [0, 1]
    float gainPositiveX = 1.0f;   ///< wall 3, [0, 1]
    float gainPositiveZ = 1.0f;   ///< wall 2, [0, 1]
    float gainNegativeX = 1.0f;   ///< wall 1, [0, 1]
    float gainNegativeZ = 1.0f;   ///< wall 4, [0, 1]
    /** Width, in world units, of the zone beyond the room in which the reflections fade out as source or
        listener leave it; at least 0. A room with fade distance 0 gives no reflections. */
    float fadeDistance = 1.0f;
    float reserved = 0.0f; ///< stored with the walls; nothing reads it
};

static_assert(sizeof(RoomProperties) == 10 * sizeof(float), "RoomProperties is ten packed floats");
static_assert(std::is_standard_layout_v<RoomProperties>, "RoomProperties is a plain record");

} // namespace QLN
