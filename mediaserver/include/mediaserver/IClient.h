#pragma once

#include "mediaserver/MediaBlock.h"

#include <cstdint>
#include <functional>

namespace QLN
{

/** The reading side of the media block. Results: 0 done, 2 no frame handed over (reads only), 5 the
    server is gone (no heartbeat for a second). Nothing throws. One thread at a time per client. */
class IClient
{
  public:
    virtual ~IClient() = default;
    /** Hands the next slot of the ring to the consumer, which must copy what it needs and return. */
    virtual int readNextFrame(const std::function<void(VideoFrame&)>& consumer) = 0;
    /** The same as readNextFrame. */
    virtual int readFrame(const std::function<void(VideoFrame&)>& consumer) = 0;
    /** The frame the server is positioned at (-1 before any seek, and when the server is gone). */
    virtual int getCurrentFrame(std::int64_t& frame) = 0;
    virtual int getOpenParameter(int& parameter) = 0;
    virtual int getVideoSize(int& width, int& height) = 0;
    /** 0 while the server's heartbeat is fresh, else 5. */
    virtual int checkAlive() = 0;
    virtual int getRequestedTime(float& seconds) = 0;
    /** requestedTime * fps + 0.5, truncated. */
    virtual int getRequestedFrame(std::int64_t& frame) = 0;
    virtual int getFrameCount(std::int64_t& count) = 0;
};

} // namespace QLN
