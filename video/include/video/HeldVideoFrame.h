#pragma once

#include <cstdint>
#include <vector>

namespace QLN
{

/** The frame in the shared renderer's texture. Its pixels are copied only while a frame receiver (a view that
    uploads them into a context of its own) is registered; otherwise `hasPixels` is false and a new context
    gets the frame from the media block again. */
struct HeldVideoFrame
{
    std::vector<std::uint8_t> pixels; ///< 3840 x 2160 x 4 bytes of room; height rows of width x 4, B, G, R, A
    std::int64_t frameIndex = -1;     ///< -1 when it holds no frame
    int width = 0;
    int height = 0;
    bool hasPixels = true; ///< `pixels` hold the frame (all zero before the first)
};

} // namespace QLN
