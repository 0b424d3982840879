#include "MediaBlockAccess.h"

#include "SharedAtomics.h"

#include <ctime>
#include <immintrin.h>
#include <platform/Clock.h>

namespace QLN
{

void MediaBlockAccess::initialise(std::uint64_t firstHeartbeatNs) const
{
    MediaHeader& h = header();
    shared::store(h.currentFrame, std::int64_t(-1));
    shared::store(h.heartbeatNs, firstHeartbeatNs);
    VideoInfo& v = h.videoInfo;
    for (std::int64_t* field :
         {&v.width, &v.height, &v.bytesPerPixel, &v.totalBytes, &v.frameBytes, &v.frameCount})
        shared::store(*field, std::int64_t(0));
    shared::store(v.fps, 0.0);
    shared::store(v.durationSeconds, 0.0);
    shared::store(v.openParameter, 0);
    shared::store(v.padding, 0);
    shared::store(v.codecDescription, static_cast<const char*>(nullptr));
    shared::store(h.state, 4);
    shared::store(h.requestedTime, 0.0f);
    for (int k = 0; k < kNumFrameSlots; ++k)
    {
        VideoFrame& s = slot(static_cast<std::uint64_t>(k));
        shared::store(s.ptsSeconds, 0.0f);
        shared::store(s.padding, 0);
        shared::store(s.frameIndex, std::int64_t(-1));
        shared::store(s.width, 0);
        shared::store(s.height, 0);
        shared::store(s.lock, std::int64_t(0));
    }
    shared::store(writeCounter(), std::uint64_t(0));
}

bool MediaBlockAccess::acquireForWriting(VideoFrame& slot, std::int64_t timeoutNs,
                                         const std::atomic<bool>* stop) noexcept
{
    for (int spin = 0; spin < 256; ++spin)
    {
        std::int64_t expected = 0;
        if (shared::compareExchange(slot.lock, expected, std::int64_t(-1)))
            return true;
        _mm_pause();
    }
    // Readers hold a slot only for one copy; a slot held much longer belongs to a reader that stopped.
    // Sleeping (rather than yielding) lets readers of any priority run on this core.
    const std::int64_t end = Platform::monotonicNanoseconds() + timeoutNs;
    for (;;)
    {
        std::int64_t expected = 0;
        if (shared::compareExchange(slot.lock, expected, std::int64_t(-1)))
            return true;
        if ((stop != nullptr && stop->load()) || Platform::monotonicNanoseconds() > end)
            return false;
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
}

void MediaBlockAccess::releaseFromWriting(VideoFrame& slot) noexcept
{
    shared::exchange(slot.lock, std::int64_t(0));
}

MediaBlockReader::MediaBlockReader(const MediaBlockAccess& b)
    : block(b), position(startPosition(shared::load(b.writeCounter())))
{
}

int MediaBlockReader::read(const std::function<void(VideoFrame&)>& consumer) noexcept
{
    const std::uint64_t counter = shared::load(block.writeCounter());
    if (position > counter)
        return 1;
    if (position == counter)
        return 3;
    if (!consumer)
        return 2;
    VideoFrame& slot = block.slot(position);
    std::int64_t seen = shared::load(slot.lock);
    // Lock-free: each failed exchange means another reader moved the count; give up after a bound.
    for (int attempt = 0;; ++attempt)
    {
        if (seen < 0 || attempt >= 1000)
            return 2;
        if (shared::compareExchange(slot.lock, seen, seen + 1))
            break;
    }
    int result = 0;
    try
    {
        consumer(slot);
        ++position;
    }
    catch (...)
    {
        result = 2;
    }
    shared::fetchAdd(slot.lock, std::int64_t(-1));
    return result;
}

bool heartbeatIsFresh(std::uint64_t heartbeatNs, std::uint64_t nowNs) noexcept
{
    return !(heartbeatNs < nowNs - 1'000'000'000ull);
}

} // namespace QLN
