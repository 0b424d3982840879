#pragma once

#include "engine/EngineError.h"

#include <cstdint>

/** 0 playing, 1 paused, 2 stopped. */
enum PlaybackState : std::int32_t
{
    PlaybackStatePlaying = 0,
    PlaybackStatePaused = 1,
    PlaybackStateStopped = 2,
};

/** The kinds of timed event a source's scheduler holds. */
enum PlaybackEvents : std::int32_t
{
    PlaybackEventPause = 0,
    PlaybackEventStop = 1,
    PlaybackEventPlay = 2,
    PlaybackEventVolume = 3,
};

namespace QLN
{

/** Transport of every source the engine hands out. Calls return at once; the change happens at the
    start of a later block on the audio thread. Times are milliseconds of engine time from the call. */
class TransportControl
{
  public:
    virtual EngineError play() = 0;
    virtual EngineError playScheduled(float timeMs) = 0;
    /** The volume jumps to 0 and ramps up over fadeMs, then plays. */
    virtual EngineError playWithFade(float fadeMs) = 0;
    virtual EngineError pause() = 0;
    virtual EngineError pauseScheduled(float timeMs) = 0;
    /** The volume ramps to 0 over fadeMs; the pause is scheduled at fadeMs. */
    virtual EngineError pauseWithFade(float fadeMs) = 0;
    /** Sources that cannot stop return NotSupported. */
    virtual EngineError stop() = 0;
    virtual EngineError stopScheduled(float timeMs) = 0;
    virtual EngineError stopWithFade(float fadeMs) = 0;
    virtual PlaybackState getPlaybackState() = 0;
    virtual ~TransportControl() = default;
};

} // namespace QLN
