/*
 * Answers a client's questions from a mapped media block without sending the server anything. Each
 * query tests the heartbeat first, then loads header fields atomically or lets the ring reader
 * hand a slot to the consumer. The mapping has to exist before the header pointer and the reader,
 * which both point into it, so the order of the members matters.
 */
#include "MediaClient.h"

#include "SharedAtomics.h"

#include <cmath>
#include <platform/Clock.h>

namespace QLN
{

MediaClient::MediaClient(const char* mappingName)
    : memory(mappingName, kMediaBlockBytes, 1), header(&MediaBlockAccess(memory.data()).header()),
      reader(std::make_unique<MediaBlockReader>(MediaBlockAccess(memory.data())))
{
}

MediaClient::~MediaClient() = default;

bool MediaClient::serverGone() const
{
    const auto now = static_cast<std::uint64_t>(Platform::monotonicNanoseconds());
    return !heartbeatIsFresh(shared::load(header->heartbeatNs), now);
}

int MediaClient::readNextFrame(const std::function<void(VideoFrame&)>& consumer)
{
    if (serverGone())
        return kMediaServerGone;
    // The reader's codes 1, 2 and 3 all become kMediaNoFrame: ahead, busy or failed, and nothing
    // new look alike to the caller.
    return reader->read(consumer) == 0 ? kMediaOk : kMediaNoFrame;
}

int MediaClient::readFrame(const std::function<void(VideoFrame&)>& consumer)
{
    return readNextFrame(consumer);
}

int MediaClient::getCurrentFrame(std::int64_t& frame)
{
    if (serverGone())
    {
        // Unlike the other queries, which leave their output untouched when the server is gone,
        // this one sets it to -1.
        frame = -1;
        return kMediaServerGone;
    }
    frame = shared::load(header->currentFrame);
    return kMediaOk;
}

int MediaClient::getOpenParameter(int& parameter)
{
    if (serverGone())
        return kMediaServerGone;
    parameter = shared::load(header->videoInfo.openParameter);
    return kMediaOk;
}

int MediaClient::getVideoSize(int& width, int& height)
{
    if (serverGone())
        return kMediaServerGone;
    width = static_cast<int>(shared::load(header->videoInfo.width));
    height = static_cast<int>(shared::load(header->videoInfo.height));
    return kMediaOk;
}

int MediaClient::checkAlive()
{
    return serverGone() ? kMediaServerGone : kMediaOk;
}

int MediaClient::getRequestedTime(float& seconds)
{
    if (serverGone())
        return kMediaServerGone;
    seconds = shared::load(header->requestedTime);
    return kMediaOk;
}

int MediaClient::getRequestedFrame(std::int64_t& frame)
{
    if (serverGone())
        return kMediaServerGone;
    // Same rounding as the server's seek: 2 seconds at 25 fps give 50.5, cut to frame 50.
    const double value =
        static_cast<double>(shared::load(header->requestedTime)) * shared::load(header->videoInfo.fps) + 0.5;
    // The bounds lie inside the 64-bit range, since converting NaN or a larger value would be
    // undefined; such requests give -1.
    frame = std::isfinite(value) && value > -9.0e18 && value < 9.0e18 ? static_cast<std::int64_t>(value) : -1;
    return kMediaOk;
}

int MediaClient::getFrameCount(std::int64_t& count)
{
    if (serverGone())
        return kMediaServerGone;
    count = shared::load(header->videoInfo.frameCount);
    return kMediaOk;
}

} // namespace QLN
