#pragma once

#include "Decoder.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Video
{

/** A video decoder that decodes ahead on a thread of its own into a ring of three frames and shows the
    frame that matches an outside clock. A frame within one frame duration (times displayFactor) of the
    clock is shown; frames the clock has passed are dropped; a clock more than skipFactor frame durations
    away from the next frame, or a source that has ended, makes it seek to the clock.

    The concrete decoder supplies readInfo, seekTo, hasMoreFrames, getState and decodeInto; they run on
    the decode thread (readInfo on the caller of open). A concrete decoder must call stop() first in its
    own destructor, so that the thread no longer calls into it. */
class SlaveAsyncDecoder : public Decoder
{
  public:
    static constexpr int kRingFrames = 3;
    /** getState's value for a source that has ended. */
    static constexpr int kStateEnded = 3;

    SlaveAsyncDecoder();
    /** Stops and joins the decode thread (whatever the ring holds), then frees the ring. */
    ~SlaveAsyncDecoder() override;

    SlaveAsyncDecoder(const SlaveAsyncDecoder&) = delete;
    SlaveAsyncDecoder& operator=(const SlaveAsyncDecoder&) = delete;

    void update(float timeSeconds, const ShowFunction& show) override;
    bool hasAudio() override { return false; }
    bool isFreeRunning() override { return false; }
    int getNumAudioTracks() override { return 0; }
    /** readInfo, then a ring of three frames of that size; the decode thread starts filling it. */
    bool open(const std::string& source) override;
    /** Empties the ring and has the decode thread seek the source to the time before it decodes on. */
    bool seek(float timeSeconds) override;

    virtual bool hasMoreFrames() = 0;
    virtual int getState() = 0;
    /** Decodes the next frame into the ring frame (its pixels hold frame.bytes bytes) and sets its time. */
    virtual bool decodeInto(RingFrame& frame) = 0;

    /** Frames dropped because the clock had passed them. */
    int getSkippedFrames() const noexcept { return skippedFrames; }
    /** Decoded frames waiting in the ring. */
    int getQueuedFrames() const noexcept { return count.load(); }

  protected:
    /** Stops and joins the decode thread; idempotent. */
    void stop() noexcept;

    float displayFactor = 1.0f;
    float skipFactor = 12.0f;

  private:
    void run();
    void consumeFrame() noexcept;

    std::array<RingFrame, kRingFrames> ring{};
    std::unique_ptr<std::uint8_t[]> ringPixels;
    std::atomic<int> count{0};
    int writeIndex = 0; // under mutex
    int readIndex = 0;  // caller's thread (and seek, under mutex)
    std::atomic<bool> seekRequested{false};
    std::atomic<bool> running{true};
    int skippedFrames = 0;
    float seekTime = 0.0f; // under mutex
    float displayWindow = 0.0f;
    float skipWindow = 0.0f;
    float nextFrameTime = 0.0f;
    float lastDisplayTime = 0.0f;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread; // last: started by the constructor once every other member exists
};

} // namespace Video
