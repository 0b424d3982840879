#pragma once

#include "geometry/Vector3.h"

#include <cstdint>
#include <type_traits>

namespace QLN
{

/** One image source of a room, as the room model hands it to a spatialiser's early-reflection renderer.
    Lists of them are plain arrays, so the layout is fixed: nine 4-byte fields in this order. */
struct Reflection
{
    Vector3 position;  ///< image-source position in engine units
    Vector3 departure; ///< from the source to the first reflection point: the direction the sound leaves in
    float gain = 0.0f; ///< product of the reflection gains of the walls on the path
    float brightness = 0.0f; ///< product of the brightness values of the walls on the path
    std::int32_t order = 0;  ///< number of wall reflections, 1 to 3
};

static_assert(sizeof(Reflection) == 9 * 4, "a Reflection is nine packed 4-byte fields");
static_assert(std::is_standard_layout_v<Reflection>, "Reflection lists are plain arrays");

} // namespace QLN
