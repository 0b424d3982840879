/*
 * Moves video frames of four bytes per pixel either into a GL texture or into a held copy in
 * memory. The upload checks the frame size itself, while the copy relies on its caller for that.
 */
#include "VideoTextureUpload.h"

#include "mediaserver/MediaBlock.h"

#include <cstring>

using namespace juce::gl;

namespace QLN
{

bool validFrameSize(int width, int height)
{
    // The signs are tested first, because a negative int cast to size_t becomes huge and the
    // product could wrap round to below the limit.
    return width > 0 && height > 0 && std::size_t(width) * std::size_t(height) * 4 <= kFramePixelBytes;
}

bool uploadVideoTexture(juce::uint32 texture, int& definedWidth, int& definedHeight,
                        const std::uint8_t* pixels, int width, int height)
{
    if (texture == 0 || !validFrameSize(width, height))
        return false;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (width != definedWidth || height != definedHeight)
    {
        // Null pixels only allocate the storage; the sub-image call below fills it.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        definedWidth = width;
        definedHeight = height;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
    return true;
}

void copyToHeldFrame(HeldVideoFrame& held, const VideoFrame& frame, bool withPixels)
{
    if (withPixels)
        std::memcpy(held.pixels.data(), frame.pixels,
                    std::size_t(frame.width) * std::size_t(frame.height) * 4);
    held.hasPixels = withPixels;
    held.width = frame.width;
    held.height = frame.height;
    held.frameIndex = frame.frameIndex;
}

} // namespace QLN
