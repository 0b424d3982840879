#pragma once

#include "mediaserver/MediaBlock.h"

namespace QLN
{

/** The decoding side of the media block. The owner opens a file, then seeks to the playback time
    over and over; clients read the frames. All results are small int codes; nothing throws. */
class IServer
{
  public:
    virtual ~IServer() = default;
    /** 1 while an open request is pending, 4 when no video is open, else 0: positions the server. */
    virtual int seek(float seconds) = 0;
    /** Queues an open request: 1 when one is still pending (the new one is dropped), else 0. */
    virtual int open(const char* path, int openParameter) = 0;
    /** 1 while an open request is pending, else copies the video description and gives 0. */
    virtual int getVideoInfo(VideoInfo& out) = 0;
    /** 4 idle, 1 open request queued, 0 last open succeeded, 3 last open failed. */
    virtual int getState() = 0;
};

} // namespace QLN
