#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class PeriodicWorker;

namespace QLN
{

/** The events a source posts about its asset (the state change, 5, is the transport's). */
struct AssetEvent
{
    static constexpr int starved = 1;
    static constexpr int buffered = 2;
    static constexpr int endOfAsset = 3;
    static constexpr int looped = 4;
};

/** The state of an asset that a source plays through format decoders, shared by the control threads
    (open, close, seeks, readings), the refill (on the engine's decoder thread, or inline on the audio
    thread) and the render: whether an asset is open, its native rate and length, the position of the
    last completed seek, looping, the seek that waits for the refill, and where and when the refill runs.

    The decoders and what the refill writes are guarded by the refill mutex: open, close and the refill
    take it; the audio thread only ever tries it, and goes without a refill for a block rather than wait. */
class AssetPlayback
{
  public:
    bool isOpen() const noexcept { return openFlag.load(); }
    void setOpen(bool open) noexcept { openFlag.store(open); }

    /** The open asset's native rate (Hz) and length (frames at that rate); 0 and 0 when closed. The loop
        length becomes that length too. */
    void setAsset(float nativeSampleRate, std::uint64_t frames) noexcept
    {
        assetSampleRate.store(nativeSampleRate);
        assetFrames.store(frames);
        loopLength.store(frames);
    }
    /** The asset's length in the units the source counts positions in, where those are not the asset's
        frames (after setAsset). */
    void setLoopLength(std::uint64_t length) noexcept { loopLength.store(length); }
    float getAssetSampleRate() const noexcept { return assetSampleRate.load(); }
    std::uint64_t getAssetFrames() const noexcept { return assetFrames.load(); }

    /** Where the last completed seek put the asset; the source adds what it has played since. */
    void setPositionBase(std::uint64_t position) noexcept { positionBase.store(position); }
    std::uint64_t getPositionBase() const noexcept { return positionBase.load(); }

    void setLooping(bool value) noexcept { looping.store(value); }
    bool isLooping() const noexcept { return looping.load(); }

    /** A position counted on from the start, brought back into the asset while looping (taken modulo
        the loop length; an empty asset keeps the plain count). */
    std::uint64_t wrapped(std::uint64_t position) const noexcept
    {
        const std::uint64_t length = loopLength.load();
        return looping.load() && length > 0 ? position % length : position;
    }

    /** Samples at the asset's rate in ms milliseconds, as a seek in milliseconds counts them: in single
        precision, truncated; not a number and negative times count as 0. */
    std::uint64_t assetSamplesForMs(float ms) const noexcept;
    /** samples / (rate x 0.001); 0 when the rate is not above 0. */
    static double samplesToMs(std::uint64_t samples, float rate) noexcept;
    /** The same in single precision. */
    static float samplesToMsFloat(std::uint64_t samples, float rate) noexcept;

    /** Asks the refill to move the decoder to sample (at the asset's rate) and wakes the decoder thread. */
    void requestSeek(std::uint64_t sample) noexcept
    {
        seekTarget.store(sample);
        seekPending.store(true);
        wakeDecoderThread();
    }
    bool isSeekPending() const noexcept { return seekPending.load(); }
    std::uint64_t getSeekTarget() const noexcept { return seekTarget.load(); }
    /** The refill has dealt with the seek (done or failed). */
    void clearSeekRequest() noexcept { seekPending.store(false); }

    /** Set up by the engine: its decoder thread (null for none), and whether this source's refill runs
        on the audio thread instead. */
    void setDecoderThread(PeriodicWorker* thread) noexcept { decoderThread = thread; }
    void setDecodeInline(bool value) noexcept { decodeInline.store(value); }
    bool decodesInline() const noexcept { return decodeInline.load(); }
    /** Wakes the decoder thread, when there is one and the refill does not run inline. */
    void wakeDecoderThread() noexcept;

    std::mutex& refillMutex() noexcept { return mutex; }
    /** The decoder thread's turn: runs refill under the mutex, unless the refill runs inline. */
    template <typename Refill> void refillOnDecoderThread(Refill&& refill)
    {
        if (decodeInline.load())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        refill();
    }
    /** The audio thread's turn: runs refill when the mutex is free at once; false when it was not. */
    template <typename Refill> bool refillIfFree(Refill&& refill) noexcept
    {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        refill();
        return true;
    }

    /** Under the refill mutex: true the first time the source counts as buffered since the last
        clearBuffered (the moment to post the buffered event). */
    bool markBuffered() noexcept
    {
        if (buffered)
            return false;
        buffered = true;
        return true;
    }
    bool isBuffered() const noexcept { return buffered; }
    void clearBuffered() noexcept { buffered = false; }

  private:
    std::atomic<bool> openFlag{false};
    std::atomic<float> assetSampleRate{0.0f};
    std::atomic<std::uint64_t> assetFrames{0};
    std::atomic<std::uint64_t> loopLength{0};
    std::atomic<std::uint64_t> positionBase{0};
    std::atomic<bool> looping{false};
    std::atomic<bool> seekPending{false};
    std::atomic<std::uint64_t> seekTarget{0};
    std::atomic<bool> decodeInline{false};
    PeriodicWorker* decoderThread = nullptr;
    std::mutex mutex;
    bool buffered = false; // under the refill mutex
};

} // namespace QLN
