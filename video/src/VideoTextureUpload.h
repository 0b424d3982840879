#pragma once

#include "video/HeldVideoFrame.h"

#include <juce_opengl/juce_opengl.h>

#include <cstdint>

namespace QLN
{

struct VideoFrame;

/** A slot's size as it came through shared memory, checked against the slot's room before any use. */
bool validFrameSize(int width, int height);

/** Uploads B, G, R, A rows into the texture as they are (the texture's red holds the frame's blue); the
    image is defined only when the size changes (definedWidth/Height keep the size it has). Flushes, so
    that contexts sharing the texture see it. False when there is no texture or the size is not valid.
    GL thread, with a context current. */
bool uploadVideoTexture(juce::uint32 texture, int& definedWidth, int& definedHeight,
                        const std::uint8_t* pixels, int width, int height);

/** Records the slot's size and index in the held frame, and copies its pixels when asked (the size must be
    valid). */
void copyToHeldFrame(HeldVideoFrame& held, const VideoFrame& frame, bool withPixels);

} // namespace QLN
