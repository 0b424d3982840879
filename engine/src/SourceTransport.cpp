/*
 * Turns play, pause, stop and volume calls into scheduler events, so state and gains change when
 * dispatch() fires those events and not when the call returns. The playback calls go through
 * schedule() with an action that ends in setState(). Volume takes its own path: setVolume() stores
 * the values and queues applyVolume(), which reads them back and sets the ramp of every channel.
 * setState() reports a change through postEvent(), which sends nothing until a handler, a client
 * and a callback are all set.
 */
#include "SourceTransport.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{
// A write of a shared value is a few stores long; a reader on the audio thread tries this often.
} // namespace

SourceTransport::SourceTransport(const EngineClock& engineClock, float rate, int rampLength, int numChannels,
                                 PlaybackState initialState, std::function<void()> stopHook)
    : clock(engineClock), sampleRate(rate), state(initialState), onStop(std::move(stopHook))
{
    for (int c = 0; c < std::max(numChannels, 0); ++c)
        gains.push_back(std::make_unique<ChannelGainRamp>(rampLength));
}

EngineError SourceTransport::schedule(PlaybackEvents kind, float timeMs, bool now,
                                      std::function<void()> action)
{
    // timeMs counts only when now is false. Success means that the event was queued, not that the
    // state has changed.
    const bool queued = now ? scheduler.scheduleNow(kind, std::move(action))
                            : scheduler.scheduleAt(kind, clock.plusMs(timeMs), std::move(action));
    return queued ? EngineError::Success : EngineError::OtherFailure;
}

EngineError SourceTransport::play()
{
    return schedule(PlaybackEventPlay, 0.0f, true, [this] { setState(PlaybackStatePlaying); });
}

EngineError SourceTransport::playScheduled(float timeMs)
{
    return schedule(PlaybackEventPlay, timeMs, false, [this] { setState(PlaybackStatePlaying); });
}

EngineError SourceTransport::pause()
{
    return schedule(PlaybackEventPause, 0.0f, true, [this] { setState(PlaybackStatePaused); });
}

EngineError SourceTransport::pauseScheduled(float timeMs)
{
    return schedule(PlaybackEventPause, timeMs, false, [this] { setState(PlaybackStatePaused); });
}

EngineError SourceTransport::pauseWithFade(float fadeMs)
{
    // With fadeMs 50 the ramp to 0 is queued for now and the pause for 50 ms later. The gain stays
    // at 0 afterwards, since play() changes only the state.
    setVolume(0.0f, fadeMs, true);
    return pauseScheduled(fadeMs);
}

EngineError SourceTransport::stop()
{
    return schedule(PlaybackEventStop, 0.0f, true, [this] { applyStop(); });
}

EngineError SourceTransport::stopScheduled(float timeMs)
{
    return schedule(PlaybackEventStop, timeMs, false, [this] { applyStop(); });
}

void SourceTransport::applyStop() noexcept
{
    // The hook runs even when the source was already stopped: setState() then skips only the
    // event.
    setState(PlaybackStateStopped);
    if (onStop)
        onStop();
}

bool SourceTransport::setVolume(float gain, float rampMs, bool finishRunningRamp)
{
    // The gain clamp in applyVolume() would let a NaN through, so it is refused before it is
    // stored.
    if (std::isnan(gain) || std::isnan(rampMs))
        return false;
    volume.store({gain, rampMs, finishRunningRamp});
    return scheduler.scheduleNow(PlaybackEventVolume, [this] { applyVolume(); });
}

void SourceTransport::applyVolume() noexcept
{
    const Volume v = volume.load();
    // An infinite gain would give infinite samples: hold it at the largest finite one.
    const float gain = std::min(std::max(v.gain, 0.0f), 3.4028235e38f);
    // A rate of 48000 and 10 ms give 480 frames. The limit of 2.0e9 keeps the conversion to int in
    // range even for an infinite rampMs, and a negative one becomes 0.
    const double frames =
        std::fmin(std::fmax(static_cast<double>(sampleRate) * 0.001 * v.rampMs, 0.0), 2.0e9);
    for (auto& ramp : gains)
        ramp->setTarget(gain, static_cast<int>(frames), v.finishRunningRamp);
}

float SourceTransport::getVolume() const noexcept
{
    return gains.empty() ? 0.0f : gains.front()->getTarget();
}

void SourceTransport::setState(PlaybackState newState) noexcept
{
    if (state.exchange(newState) == newState)
        return;
    postEvent(5);
}

EngineError SourceTransport::setEventCallback(EngineEventCallback fn, void* user) noexcept
{
    callback.store({fn, user});
    return EngineError::Success;
}

void SourceTransport::setEventHandler(AsyncEventHandler* newHandler)
{
    handler.store(newHandler);
    AsyncEventHandler::Client* made = nullptr;
    // A null handler leaves made null, so the client is cleared as well and postEvent() returns
    // false.
    if (newHandler != nullptr)
        newHandler->registerClient(&made);
    client.store(made);
}

bool SourceTransport::postEvent(int event) noexcept
{
    AsyncEventHandler* h = handler.load();
    AsyncEventHandler::Client* c = client.load();
    if (h == nullptr || c == nullptr)
        return false;
    const Callback cb = callback.load();
    if (cb.fn == nullptr)
        return false;
    return h->post(EventMessage{event, cb.fn, cb.user}, c);
}

int SourceTransport::dispatch(int numFrames) noexcept
{
    return scheduler.dispatch(clock.now(), clock.offsetBy(numFrames));
}

} // namespace QLN
