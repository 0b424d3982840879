#pragma once

#include "mediaserver/MediaBlock.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace QLN
{

/** Typed access to a mapped media block, and the writer's and readers' slot protocols. */
class MediaBlockAccess
{
  public:
    explicit MediaBlockAccess(std::uint8_t* base) : base(base) {}

    MediaHeader& header() const { return *reinterpret_cast<MediaHeader*>(base); }
    VideoFrame& slot(std::uint64_t index) const
    {
        return *reinterpret_cast<VideoFrame*>(base + kMediaHeaderBytes +
                                              (index % kNumFrameSlots) * kVideoFrameBytes);
    }
    std::uint64_t& writeCounter() const
    {
        return *reinterpret_cast<std::uint64_t*>(base + kWriteCounterOffset);
    }

    /** Initialises a block: the header, every slot's trailer and the write counter. The pixels are
        left alone (a new block reads as zeros, and readers only look at completed slots). */
    void initialise(std::uint64_t firstHeartbeatNs) const;

    /** Takes the slot for writing (lock 0 to -1). Spins briefly, then sleeps in short steps, and
        gives up after timeoutNs or as soon as stop becomes true. */
    static bool acquireForWriting(VideoFrame& slot, std::int64_t timeoutNs,
                                  const std::atomic<bool>* stop) noexcept;
    static void releaseFromWriting(VideoFrame& slot) noexcept;

    /** Takes a slot that readers have held far longer than one copy (a reader that died inside its
        consumer never gives its hold back): its reader count becomes the writer's hold. False when the
        slot is free or the writer's already (the caller then tries the ordinary way again). */
    static bool reclaimFromReaders(VideoFrame& slot) noexcept;
    /** A reader's release: the count goes down unless the writer reclaimed the slot in the meantime. */
    static void releaseFromReading(VideoFrame& slot) noexcept;

    /** Nanoseconds the writer waits for readers to leave a slot before it gives up its tick. */
    static constexpr std::int64_t kWriterWaitNs = 100'000'000;
    /** Nanoseconds after which readers' hold on a slot counts as abandoned and the writer reclaims it. */
    static constexpr std::int64_t kMaxReaderHoldNs = 1'000'000'000;

  private:
    std::uint8_t* base;
};

/** One reader's position in the ring. */
class MediaBlockReader
{
  public:
    explicit MediaBlockReader(const MediaBlockAccess& block);

    /** 0: the consumer got the slot at the reader's position (which then moves on by one);
        1: the position is ahead of the write counter; 3: nothing new; 2: the writer holds the slot
        (or the consumer failed). The slot is never left locked. */
    int read(const std::function<void(VideoFrame&)>& consumer) noexcept;

    std::uint64_t getPosition() const { return position; }

    /** The starting position for a write counter: 64 back from it, or 0. */
    static std::uint64_t startPosition(std::uint64_t writeCounter)
    {
        return writeCounter > kNumFrameSlots ? writeCounter - kNumFrameSlots : 0;
    }

  private:
    MediaBlockAccess block;
    std::uint64_t position;
};

/** Every field of a video description, one atomic access each (the header's copy is read by other
    processes while the server writes it). */
void storeVideoInfo(VideoInfo& target, const VideoInfo& values) noexcept;
VideoInfo loadVideoInfo(const VideoInfo& source) noexcept;

/** Whether a heartbeat is recent: not 0 and at most a second old on the monotonic clock. */
bool heartbeatIsFresh(std::uint64_t heartbeatNs, std::uint64_t nowNs) noexcept;

} // namespace QLN
