/*
 * Pairs a decode thread, which fills the ring at writeIndex, with a caller, which takes frames at
 * readIndex; the atomic count tells each side whether a slot is filled or free. The thread starts
 * with the object but decodes nothing until open has allocated the pixels. Opening and seeking
 * reset the indexes and the count under the mutex, which the thread holds while it decodes, so
 * both wait for a decode in progress. After open, update is called again and again with the
 * clock's time and shows at most one frame per call.
 */
#include "SlaveAsyncDecoder.h"

#include "HostLog.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Video
{

namespace
{

// A wake-up the decode thread missed (the ring is emptied without the mutex) costs at most this long.
constexpr auto kWakeCheck = std::chrono::milliseconds(2);

// Asks for the lowest real-time round-robin priority, which still runs ahead of ordinary threads.
// A refusal, usual without the privilege, is ignored and the thread keeps its normal scheduling.
void raiseToTimeCritical() noexcept
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

} // namespace

SlaveAsyncDecoder::SlaveAsyncDecoder() : thread([this] { run(); }) {}

SlaveAsyncDecoder::~SlaveAsyncDecoder()
{
    stop();
}

void SlaveAsyncDecoder::stop() noexcept
{
    {
        // Changed under the mutex so that the decode thread cannot test the flag, miss the
        // notification and then go to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        running.store(false);
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool SlaveAsyncDecoder::open(const std::string&)
{
    std::int64_t frameBytes = 0;
    if (!readInfo(frameBytes))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    // A rate below 1 counts as 1, which rules out a division by zero. At 4 fps and the default
    // factors, a frame lasts 0.25 s, the display window is 0.25 s and the skip window 3 s.
    frameDuration = 1.0f / std::max(fps, 1.0f);
    displayWindow = frameDuration * displayFactor;
    skipWindow = frameDuration * skipFactor;
    const std::int64_t bytes = std::max<std::int64_t>(frameBytes, 0);
    ringPixels.reset(new std::uint8_t[static_cast<std::size_t>(bytes) * kRingFrames]());
    for (int i = 0; i < kRingFrames; ++i)
        ring[static_cast<std::size_t>(i)] = RingFrame{ringPixels.get() + bytes * i, 0.0f, bytes};
    count.store(0);
    readIndex = 0;
    writeIndex = 0;
    wake.notify_all();
    return true;
}

bool SlaveAsyncDecoder::seek(float timeSeconds)
{
    {
        // The decode thread decodes under the mutex: it is not writing a ring frame while it is emptied.
        std::lock_guard<std::mutex> lock(mutex);
        // The source itself is sought later, on the decode thread. Of several seeks made before it
        // gets there, only the last time is used.
        seekTime = timeSeconds;
        count.store(0);
        readIndex = 0;
        writeIndex = 0;
        seekRequested.store(true);
    }
    wake.notify_all();
    HostLog::debug("Seek");
    return true;
}

void SlaveAsyncDecoder::run()
{
    raiseToTimeCritical();
    std::unique_lock<std::mutex> lock(mutex);
    while (running.load())
    {
        // Nothing to do before open, with a full ring, or at the end of the source until a seek; the
        // thread also leaves this wait when it is stopped, whatever the ring holds.
        const auto work = [this]
        {
            return !running.load() ||
                   (ringPixels && count.load() < kRingFrames && (seekRequested.load() || hasMoreFrames()));
        };
        if (!wake.wait_for(lock, kWakeCheck, work))
            continue;
        while (running.load() && ringPixels && count.load() < kRingFrames &&
               (seekRequested.load() || hasMoreFrames()))
        {
            if (seekRequested.exchange(false))
                seekTo(seekTime);
            RingFrame& frame = ring[static_cast<std::size_t>(writeIndex)];
            if (!decodeInto(frame))
                break;
            writeIndex = (writeIndex + 1) % kRingFrames;
            // Raised only after the slot is complete, because update reads the ring without the
            // mutex.
            count.fetch_add(1);
        }
        wake.notify_all();
    }
}

void SlaveAsyncDecoder::consumeFrame() noexcept
{
    readIndex = (readIndex + 1) % kRingFrames;
    count.fetch_sub(1);
    wake.notify_all();
}

void SlaveAsyncDecoder::update(float x, const ShowFunction& show)
{
    if (x > duration)
        return;
    const float t = std::max(x, 0.0f);
    for (int pass = 0; pass < 40; ++pass)
    {
        if (getState() == kStateEnded)
            seek(t);
        if (count.load() == 0)
            return;
        const RingFrame& frame = ring[static_cast<std::size_t>(readIndex)];
        const float ft = frame.time;
        if (ft - displayWindow < t && t < ft + displayWindow)
        {
            if (show)
                show(frame.pixels);
            // Gives the slot back to the decode thread, which may then overwrite it, so show must
            // have finished with the pixels when it returns.
            consumeFrame();
            lastDisplayTime = t;
            nextFrameTime = ft + frameDuration;
            HostLog::debug("Display frame: ", ft, " inTime ", t, " MinTime ", ft - displayWindow, " MaxTime ",
                           ft + displayWindow);
            return;
        }
        // Keeps the next frame waiting while the shown one is still due. At 4 fps, with frame 1.0
        // shown at 1.0 s and the clock standing still, frame 1.25 is just outside its window and
        // would otherwise be dropped.
        if (lastDisplayTime <= t && t < nextFrameTime)
            return;
        if (std::fabs(t - ft) > skipWindow)
        {
            seek(t);
            continue;
        }
        ++skippedFrames;
        consumeFrame();
        HostLog::debug("Skipped frames: ", skippedFrames);
    }
}

} // namespace Video
