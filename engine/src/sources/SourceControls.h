#pragma once

#include "AuxSend.h"
#include "Decibels.h"
#include "SourceTransport.h"
#include "TransportEventHandler.h"
#include "engine/FilterBank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <utility>

namespace QLN
{

/** What audio objects, queue decoders and file decoders do alike: their transport (state, timed events,
    volume ramps, the event callback), the volume and its decibels, the aux send's settings and the five
    filter slots. Interface is the public interface the source implements (one of those derived from
    SpatDecoderInterface); the source adds the rest and overrides what it does otherwise.

    Threads: the setters run on control threads; the source's render dispatches the transport and runs
    the filters and the aux send on the audio thread. */
template <class Interface> class SourceControls : public Interface, public TransportEventHandler
{
  public:
    PlaybackState getPlaybackState() override { return transport.getPlaybackState(); }

    /** A gain that is not a number is refused. The gain is kept as given for getVolume and scheduled on
        every channel's ramp (the transport refuses a ramp time that is not a number). */
    bool setVolume(float gain, float rampMs, bool finishRunningRamp) override
    {
        if (std::isnan(gain))
            return false;
        volume.store(gain);
        return transport.setVolume(gain, std::max(rampMs, 0.0f), finishRunningRamp);
    }
    /** The gain last given to setVolume. */
    float getVolume() override { return volume.load(); }
    bool setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp) override
    {
        return setVolume(Decibels::toGain(dB), rampMs, finishRunningRamp);
    }
    float getVolumeDecibels() override { return Decibels::fromGain(getVolume()); }

    EngineError setEventCallback(EngineEventCallback fn, void* user) override
    {
        return transport.setEventCallback(fn, user);
    }
    void setEventHandler(AsyncEventHandler* handler) override { transport.setEventHandler(handler); }

    EngineError setAuxFlag(bool flag) override
    {
        aux.setFlag(flag);
        return EngineError::Success;
    }
    bool getAuxFlag() override { return aux.getFlag(); }
    EngineError setAuxLevel(float level) override
    {
        aux.setLevel(level);
        return EngineError::Success;
    }
    float getAuxLevel() override { return aux.getLevel(); }

    EngineError enableFilter(int slot, int type) override { return filterBank.enable(slot, type); }
    EngineError disableFilter(int slot) override { return filterBank.disable(slot); }
    EngineError setFilterBypass(int slot, bool bypass) override { return filterBank.setBypass(slot, bypass); }
    EngineError setFilterParameter(int slot, int param, float value) override
    {
        return filterBank.setParameter(slot, param, value);
    }
    float getFilterParameter(int slot, int param) override { return filterBank.getParameter(slot, param); }
    bool isFilterEnabled(int slot) override { return filterBank.isEnabled(slot); }
    bool isFilterBypassed(int slot) override { return filterBank.isBypassed(slot); }
    int getFilterType(int slot) override { return filterBank.getType(slot); }

  protected:
    /** The transport has gainChannels ramps of rampLength frames and starts in initialState; onStop runs on
        the audio thread after a stop (see SourceTransport). The filters run over filterChannels channels. */
    SourceControls(const EngineClock& clock, float sampleRate, int rampLength, int gainChannels,
                   PlaybackState initialState, int filterChannels, std::function<void()> onStop = {})
        : transport(clock, sampleRate, rampLength, gainChannels, initialState, std::move(onStop)),
          filterBank(sampleRate, filterChannels)
    {
    }

    /** Delivers what the event callback still has coming, then drops the callback (the engine takes the
        source back). */
    void releaseEventCallback()
    {
        if (AsyncEventHandler* handler = transport.getEventHandler())
            handler->drain(transport.getClient());
        transport.setEventCallback(nullptr, nullptr);
    }

    SourceTransport transport;
    AuxSend aux;
    FilterBank filterBank;

  private:
    std::atomic<float> volume{1.0f};
};

} // namespace QLN
