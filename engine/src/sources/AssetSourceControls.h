#pragma once

#include "AssetPlayback.h"
#include "SourceControls.h"
#include "SourceTransport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace QLN
{

/** What the sources that play an asset from format decoders do alike, over the controls every source
    has: the transport with its fades, refused while there is nothing to play; the asset's open state,
    seeks in milliseconds, the elapsed position (wrapped while looping) and the length; the return to
    the start on a stop and at the end of the asset. Interface is the source's public interface (it
    declares the asset operations); the source opens, closes, seeks and refills itself.

    Threads: as SourceControls; endOfAsset runs on the audio thread. */
template <class Interface> class AssetSourceControls : public SourceControls<Interface>
{
  public:
    EngineError play() override { return scheduleIfPlayable(&SourceTransport::playScheduled, 0.0f); }
    EngineError playScheduled(float delayMs) override
    {
        return scheduleIfPlayable(&SourceTransport::playScheduled, delayMs);
    }
    /** Every channel's gain jumps to silence, then rises to the volume over fadeMs. */
    EngineError playWithFade(float fadeMs) override
    {
        if (!hasSomethingToPlay())
            return EngineError::NothingOpen;
        for (int c = 0; c < this->transport.getNumChannels(); ++c)
            this->transport.gain(c).setTarget(0.0f, 0, true);
        this->setVolume(this->getVolume(), fadeMs, true);
        return play();
    }
    EngineError pause() override { return scheduleIfPlayable(&SourceTransport::pauseScheduled, 0.0f); }
    EngineError pauseScheduled(float delayMs) override
    {
        return scheduleIfPlayable(&SourceTransport::pauseScheduled, delayMs);
    }
    /** The volume falls to 0 over fadeMs, at the end of which the source pauses. */
    EngineError pauseWithFade(float fadeMs) override
    {
        if (!hasSomethingToPlay())
            return EngineError::NothingOpen;
        this->setVolume(0.0f, fadeMs, true);
        return pauseScheduled(fadeMs);
    }
    EngineError stop() override { return scheduleIfPlayable(&SourceTransport::stopScheduled, 0.0f); }
    EngineError stopScheduled(float delayMs) override
    {
        return scheduleIfPlayable(&SourceTransport::stopScheduled, delayMs);
    }
    /** The volume falls to 0 over fadeMs, at the end of which the source stops. */
    EngineError stopWithFade(float fadeMs) override
    {
        if (!hasSomethingToPlay())
            return EngineError::NothingOpen;
        this->setVolume(0.0f, fadeMs, true);
        return stopScheduled(fadeMs);
    }

    bool isOpen() override { return playback.isOpen(); }
    /** NothingOpen while closed; else seekToSample of the time at the asset's rate. */
    EngineError seekToMs(float ms) override
    {
        if (!playback.isOpen())
            return EngineError::NothingOpen;
        return this->seekToSample(playback.assetSamplesForMs(ms));
    }
    /** 0 while closed; else the last seek's position and what was played since, wrapped while looping. */
    std::uint64_t getElapsedSamples() override
    {
        if (!playback.isOpen())
            return 0;
        return playback.wrapped(playback.getPositionBase() + playedSincePositionBase());
    }
    /** The asset's frames at its native rate; 0 while closed. */
    std::uint64_t getAssetDurationSamples() override
    {
        return playback.isOpen() ? playback.getAssetFrames() : 0;
    }
    bool isLooping() override { return playback.isLooping(); }

    /** Set up by the engine: see AssetPlayback. */
    void setDecoderThread(PeriodicWorker* thread) noexcept { playback.setDecoderThread(thread); }
    void setDecodeInline(bool value) noexcept { playback.setDecodeInline(value); }

  protected:
    /** As SourceControls; a stop returns the source to its start (returnToStart, after the state change). */
    AssetSourceControls(const EngineClock& clock, float sampleRate, int rampLength, int gainChannels,
                        PlaybackState initialState, int filterChannels)
        : SourceControls<Interface>(clock, sampleRate, rampLength, gainChannels, initialState, filterChannels,
                                    [this] { returnToStart(); })
    {
    }

    /** Whether the transport may be used: an asset is open. */
    virtual bool hasSomethingToPlay() { return playback.isOpen(); }
    /** What the source has played since the position base (in the base's units). */
    virtual std::uint64_t playedSincePositionBase() = 0;
    /** Back to the start of the asset (a stop, the end of the asset). */
    virtual void returnToStart() { seekToMs(0.0f); }

    /** Audio thread: the asset has played out; back to its start, stopped, then the end event. */
    void endOfAsset() noexcept
    {
        returnToStart();
        this->transport.setState(PlaybackStateStopped);
        this->transport.postEvent(AssetEvent::endOfAsset);
    }

    AssetPlayback playback;

  private:
    /** Delays that are not a number or negative count as none. */
    EngineError scheduleIfPlayable(EngineError (SourceTransport::*fn)(float), float delayMs)
    {
        if (!hasSomethingToPlay())
            return EngineError::NothingOpen;
        return (this->transport.*fn)(std::max(std::isnan(delayMs) ? 0.0f : delayMs, 0.0f));
    }
};

} // namespace QLN
