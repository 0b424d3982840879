#pragma once

#include "engine/ChannelLayout.h"
#include "engine/IOStream.h"
#include "engine/SpatDecoderInterface.h"

#include <cstdint>

namespace QLN
{

/** A spatial source that plays an asset from a file or from streams: open, play, pause, stop, seek,
    loop and, optionally, follow an outside clock. */
class SpatDecoderFile : public SpatDecoderInterface
{
  public:
    /** Opens two read streams on the byte window of the file (length 0: the whole file) and then
        opens those. -9 when a stream cannot be opened. */
    virtual EngineError open(const char* path, AssetDescriptor descriptor, ChannelLayout layout) = 0;
    /** Two independent streams over the same asset. With takeOwnership the file owns them from the
        call on: destroyed on failure, kept by the decoders on success. Layout 29 takes the layout the
        decoder reports. -9 stream not usable, -10 no decoder (or the two differ), -11 channel count
        not that of the layout, -25 layout not resolved. */
    virtual EngineError open(IOStream* streams[2], bool takeOwnership, ChannelLayout layout) = 0;
    /** The whole file. */
    virtual EngineError open(const char* path, ChannelLayout layout) = 0;
    /** Releases the asset; a closed file returns at once. */
    virtual EngineError close() = 0;
    virtual bool isOpen() = 0;
    /** A position in samples at the asset's rate; -8 when nothing is open. */
    virtual EngineError seekToSample(std::uint64_t sample) = 0;
    virtual EngineError seekToMs(float ms) = 0;
    /** Engine-rate samples played since the start (modulo the asset's length while looping). */
    virtual std::uint64_t getElapsedSamples() = 0;
    virtual double getElapsedMs() = 0;
    /** Frames of the asset at its own rate; 0 when nothing is open. */
    virtual std::uint64_t getAssetDurationSamples() = 0;
    virtual float getAssetDurationMs() = 0;
    /** 1 follows the outside clock; any other value does not. */
    virtual void setSyncMode(int mode) = 0;
    virtual int getSyncMode() = 0;
    /** The outside clock's time; negative: no clock. */
    virtual void setExternalClockMs(double ms) = 0;
    /** At most one correcting seek per interval. */
    virtual void setSyncIntervalMs(double ms) = 0;
    virtual double getSyncIntervalMs() = 0;
    /** Deviations up to this are left alone. */
    virtual void setSyncToleranceMs(double ms) = 0;
    virtual double getSyncToleranceMs() = 0;
    /** The gain moves to startGain within a block and from there to targetGain over rampMs. */
    virtual bool setVolumeRamp(float startGain, float targetGain, float rampMs) = 0;
    virtual void setLooping(bool looping) = 0;
    virtual bool isLooping() = 0;
};

} // namespace QLN
