#pragma once

#include "DecoderContext.h"

#include "mediaserver/MediaBlock.h"

/** One render event's work: brings the host's texture up to the frame of the playback time. Returns the
    decoding state: 0 the target frame is in the texture, 1 it could not be read this time, 2 not ready (or
    the media client was just replaced). Never throws. */
int renderFrame(DecoderContext& c) noexcept;

/** Whether a slot's picture may be copied into a texture of that size with rows rowPitch bytes apart: the
    slot's size must lie inside the slot, the rows must be the slot's, and the texture, whose whole area is
    copied, must not be larger than the picture. */
bool uploadFits(const QLN::VideoFrame& slot, std::int64_t rowPitch, const HostTextureDesc& texture) noexcept;
