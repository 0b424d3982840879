#pragma once

#include "engine/TransportControl.h"
#include "utils/EventMessage.h"

#include <cstdint>

namespace QLN
{

/** A loudspeaker stream (up to eight channels of a surround layout) played through virtual speakers:
    each channel is an audio object at a fixed place around the listener, fed from its own queue. One
    thread enqueues interleaved frames; the engine's audio thread plays them. Transport changes reach
    the audio thread at its next block; the scheduled and faded forms are not supported (-19). */
class SpeakersVirtualizer : public TransportControl
{
  public:
    /** Interleaved frames of all channels (16-bit samples are scaled by 1/32768). *written (may be
        null) receives the samples taken, over all channels. -20 from a second enqueuing thread, -1
        without channels, -4 for a partial frame, -21 when nothing fits. */
    virtual EngineError enqueueData(const std::int16_t* interleaved, std::uint32_t numSamples, int* written,
                                    bool endOfStream) = 0;
    virtual EngineError enqueueData(const float* interleaved, std::uint32_t numSamples, int* written,
                                    bool endOfStream) = 0;
    virtual EngineError setEventCallback(EngineEventCallback fn, void* user) = 0;
    /** The free space of the fullest channel times the channel count. */
    virtual std::uint64_t getFreeSpaceInQueue() = 0;
    /** The channel count times the capacity of a channel's queue. */
    virtual std::uint64_t getQueueSize() = 0;
    /** Empties the queues; waits up to one second for the audio thread to take the request. */
    virtual void flushQueue() = 0;
    /** Set: no underrun is reported and the queues play out. */
    virtual void setEndOfStream(bool endOfStream) = 0;
    virtual bool getEndOfStream() = 0;
    /** Always 0. */
    virtual std::uint64_t getNumSamplesDequeued() = 0;
    /** Every speaker's volume, at the next block. */
    virtual void setVolume(float gain, float rampMs, bool finishRunningRamp) = 0;
    virtual void setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp) = 0;
    virtual float getVolume() = 0;
    virtual float getVolumeDecibels() = 0;
};

} // namespace QLN
