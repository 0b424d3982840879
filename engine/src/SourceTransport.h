#pragma once

#include "ChannelGainRamp.h"
#include "Scheduler.h"
#include "engine/EngineClock.h"
#include "engine/TransportControl.h"
#include "platform/Snapshot.h"
#include "utils/AsyncEventHandler.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace QLN
{

/** The transport, volume and events of one source: calls from any thread become timed events that
    the source's render fires on the audio thread (dispatch, at the start of each block), and state
    changes are posted as event 5 to the source's client on the engine's event thread. */
class SourceTransport
{
  public:
    /** numChannels gain ramps of rampLength frames; time is read from clock. onStop runs on the
        audio thread after a stop changed the state (a file returns to its start there). */
    SourceTransport(const EngineClock& clock, float sampleRate, int rampLength, int numChannels,
                    PlaybackState initialState, std::function<void()> onStop = {});

    EngineError play();
    EngineError playScheduled(float timeMs);
    EngineError pause();
    EngineError pauseScheduled(float timeMs);
    /** Ramps the volume to 0 over fadeMs, then pauses at fadeMs. */
    EngineError pauseWithFade(float fadeMs);
    /** For sources that can stop. */
    EngineError stop();
    EngineError stopScheduled(float timeMs);

    /** Stores the values and schedules their use now: each channel's ramp (finishing the running
        one first when asked) moves to max(gain, 0) over max(one block, rampMs). The values are read
        when the event fires, so the last call before a block wins. False when the ring is full or
        a value is not a number. */
    bool setVolume(float gain, float rampMs, bool finishRunningRamp);
    /** The first channel's target gain. */
    float getVolume() const noexcept;

    PlaybackState getPlaybackState() const noexcept { return static_cast<PlaybackState>(state.load()); }
    /** Audio thread: sets the state and posts event 5 when it changed. */
    void setState(PlaybackState newState) noexcept;

    EngineError setEventCallback(EngineEventCallback fn, void* user) noexcept;
    /** Stores the handler and registers this source's client with it (waits until it exists). */
    void setEventHandler(AsyncEventHandler* handler);
    /** The source's client of its event handler (null before setEventHandler). */
    AsyncEventHandler::Client* getClient() const noexcept { return client.load(); }
    AsyncEventHandler* getEventHandler() const noexcept { return handler.load(); }

    /** Posts an event with the source's callback; false when there is no client or no room. */
    bool postEvent(int event) noexcept;

    /** Audio thread, at the start of a block of numFrames: fires the events due in it. */
    int dispatch(int numFrames) noexcept;
    /** Drops every event scheduled so far (takes effect at the next dispatch). */
    void clear() { scheduler.clear(); }

    int getNumChannels() const noexcept { return static_cast<int>(gains.size()); }
    ChannelGainRamp& gain(int channel) noexcept { return *gains[static_cast<std::size_t>(channel)]; }

  private:
    struct Callback
    {
        EngineEventCallback fn = nullptr;
        void* user = nullptr;
    };
    struct Volume
    {
        float gain = 1.0f;
        float rampMs = 0.0f;
        bool finishRunningRamp = false;
    };

    EngineError schedule(PlaybackEvents kind, float timeMs, bool now, std::function<void()> action);
    void applyVolume() noexcept;
    void applyStop() noexcept;

    const EngineClock& clock;
    float sampleRate;
    Scheduler<PlaybackEvents> scheduler;
    std::vector<std::unique_ptr<ChannelGainRamp>> gains;
    std::atomic<int> state;
    Snapshot<Callback> callback;
    Snapshot<Volume> volume;
    std::atomic<AsyncEventHandler*> handler{nullptr};
    std::atomic<AsyncEventHandler::Client*> client{nullptr};
    std::function<void()> onStop;
};

} // namespace QLN
