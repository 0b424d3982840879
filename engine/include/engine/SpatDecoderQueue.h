#pragma once

#include "engine/ChannelLayout.h"
#include "engine/SpatDecoderInterface.h"

#include <cstdint>

namespace QLN
{

/** A spatial source whose audio its owner pushes as interleaved blocks in one of the channel layouts.
    One thread pushes; the engine's audio thread plays what was pushed. */
class SpatDecoderQueue : public SpatDecoderInterface
{
  public:
    /** Free room for the layout, in samples over all its channels; 0 for a layout that is not played. */
    virtual int getFreeSpaceInQueue(ChannelLayout layout) = 0;
    /** The layout's channel count times the ring capacity. */
    virtual int getQueueSize(ChannelLayout layout) = 0;
    /** Writes as many whole frames of numSamples interleaved samples (all channels counted) as fit;
        returns the samples written. 16-bit samples are scaled by 1/32768. */
    virtual int enqueueData(const std::int16_t* interleaved, int numSamples, ChannelLayout layout) = 0;
    virtual int enqueueData(const float* interleaved, int numSamples, ChannelLayout layout) = 0;
    /** As enqueueData with zeros. */
    virtual int enqueueSilence(int numSamples, ChannelLayout layout) = 0;
    /** Empties every ring and clears the end-of-stream flag and the dequeued count; call it while the
        queue is paused. */
    virtual void flushQueue() = 0;
    /** Frames played from the rings since the last flush. */
    virtual std::uint64_t getNumSamplesDequeued() = 0;
    /** Set: the last partial block plays out instead of waiting for a whole one. */
    virtual void setEndOfStream(bool endOfStream) = 0;
    virtual bool getEndOfStream() = 0;
};

} // namespace QLN
