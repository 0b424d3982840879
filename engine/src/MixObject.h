#pragma once

#include "dsp/AudioBuffer.h"

namespace QLN
{

/** The engine's side of a source: what the audio and decoder threads call. */
class MixObject
{
  public:
    virtual ~MixObject() = default;
    /** Audio thread: adds this block's contribution to the bus of the source's kind. */
    virtual void render(AudioBuffer<float>& bus, int numFrames) = 0;
    /** Audio thread: 0 speaker bus (31 channels), 1 ambisonic bus (21), 2 direct stereo bus (2). */
    virtual int getBusKind() = 0;
    /** Decoder thread: refills buffers ahead of the audio thread. */
    virtual void decode() {}
};

} // namespace QLN
