/*
 * Passes frames from one writer to its readers through a ring of slots in a mapped block. Each
 * slot's lock carries the protocol: 0 is free, -1 is the writer's hold, and a positive value
 * counts the readers inside. The writer takes a slot, fills it, advances the write counter and
 * releases; a reader compares its own position with that counter, adds itself to the lock, runs
 * its consumer and leaves.
 */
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
    storeVideoInfo(h.videoInfo, VideoInfo{});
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
        // Clears any hold, so nobody may be using the block while it is initialised.
        shared::store(s.lock, std::int64_t(0));
    }
    shared::store(writeCounter(), std::uint64_t(0));
}

bool MediaBlockAccess::acquireForWriting(VideoFrame& slot, std::int64_t timeoutNs,
                                         const std::atomic<bool>* stop) noexcept
{
    for (int spin = 0; spin < 256; ++spin)
    {
        // Set afresh on each turn: a failed exchange may leave the lock's current value here, and
        // only 0 may be swapped for -1.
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
        // Tested after a try, so even a timeout of 0 gets one more attempt. With 100 ms and pauses
        // of 50 µs, that is at most about 2000 turns.
        if ((stop != nullptr && stop->load()) || Platform::monotonicNanoseconds() > end)
            return false;
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
}

void MediaBlockAccess::releaseFromWriting(VideoFrame& slot) noexcept
{
    // Unconditional, so only the holder of the -1 may call this; otherwise it would wipe out the
    // readers' count.
    shared::exchange(slot.lock, std::int64_t(0));
}

bool MediaBlockAccess::reclaimFromReaders(VideoFrame& slot) noexcept
{
    std::int64_t seen = shared::load(slot.lock);
    // Goes straight from the count to -1, with no moment at 0 in which another reader could enter.
    while (seen > 0)
        if (shared::compareExchange(slot.lock, seen, std::int64_t(-1)))
            return true;
    return false;
}

void MediaBlockAccess::releaseFromReading(VideoFrame& slot) noexcept
{
    std::int64_t seen = shared::load(slot.lock);
    // A lock at 0 or -1 stays as it is: a late release after a reclaim must not turn a free slot's
    // 0 into a writer's hold.
    while (seen > 0 && !shared::compareExchange(slot.lock, seen, seen - 1))
    {
    }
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
    // The counter names the slot to be written next, so a reader level with it has seen
    // everything.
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
        // Reached only when the consumer returns; after an exception the next call offers the same
        // position again.
        ++position;
    }
    catch (...)
    {
        result = 2;
    }
    MediaBlockAccess::releaseFromReading(slot);
    return result;
}

void storeVideoInfo(VideoInfo& target, const VideoInfo& values) noexcept
{
    shared::store(target.width, values.width);
    shared::store(target.height, values.height);
    shared::store(target.bytesPerPixel, values.bytesPerPixel);
    shared::store(target.totalBytes, values.totalBytes);
    shared::store(target.frameBytes, values.frameBytes);
    shared::store(target.frameCount, values.frameCount);
    shared::store(target.fps, values.fps);
    shared::store(target.durationSeconds, values.durationSeconds);
    shared::store(target.openParameter, values.openParameter);
    shared::store(target.padding, values.padding);
    // This is a pointer into the server's memory, so it can be followed only in the server's
    // process.
    shared::store(target.codecDescription, values.codecDescription);
}

VideoInfo loadVideoInfo(const VideoInfo& source) noexcept
{
    VideoInfo v{};
    v.width = shared::load(source.width);
    v.height = shared::load(source.height);
    v.bytesPerPixel = shared::load(source.bytesPerPixel);
    v.totalBytes = shared::load(source.totalBytes);
    v.frameBytes = shared::load(source.frameBytes);
    v.frameCount = shared::load(source.frameCount);
    v.fps = shared::load(source.fps);
    v.durationSeconds = shared::load(source.durationSeconds);
    v.openParameter = shared::load(source.openParameter);
    v.padding = shared::load(source.padding);
    v.codecDescription = shared::load(source.codecDescription);
    return v;
}

bool heartbeatIsFresh(std::uint64_t heartbeatNs, std::uint64_t nowNs) noexcept
{
    // With now at 5,000,000,000, a heartbeat of 4,000,000,000 is still fresh and 3,999,999,999 is
    // not.
    return !(heartbeatNs < nowNs - 1'000'000'000ull);
}

} // namespace QLN
