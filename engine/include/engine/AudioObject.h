#pragma once

#include "engine/IOStream.h"
#include "engine/SpatDecoderInterface.h"

#include <cstdint>

namespace QLN
{

/** How an object's level falls with distance: the four values of the spatialiser's distance law. */
struct AttenuationProperties
{
    float minDistance = 1.0f;
    float maxDistance = 1000.0f;
    float factor = 1.0f;
    bool flag = false;
};

/** How strongly an object's level drops outside its cone (0 to 1) and the cone's angle in degrees. */
struct DirectivityProperties
{
    float level = 1.0f;
    float angleDeg = 150.0f;
};

/** Generates an object's audio block by block on the audio thread: numSamples frames of numChannels
    interleaved channels into samples. The result is ignored. */
using AudioObjectCallback = int (*)(float* samples, int numSamples, std::uint64_t numChannels, void* user);

/** A positioned sound in the engine's world: a mono or stereo asset, or audio that the application
    generates through a callback, spatialised into the engine's ambisonic bus or played as plain stereo
    into its direct bus, at a playback rate. */
class AudioObject : public SpatDecoderInterface
{
  public:
    /** Makes fn (1 or 2 channels) the object's source, closing any asset; null or 0 channels removes the
        callback. -11 for more than 2 channels. Switches looping off. */
    virtual EngineError setAudioCallback(AudioObjectCallback fn, std::uint64_t numChannels, void* user) = 0;
    /** -9 stream missing or not valid, -10 no decoder for it, -19 a spatial asset, -11 more than 2
        channels. With takeOwnership the object owns the stream from the call on. */
    virtual EngineError open(IOStream* stream, bool takeOwnership) = 0;
    /** The byte window of the file given by the descriptor (length 0: to the end). */
    virtual EngineError open(const char* path, AssetDescriptor descriptor) = 0;
    virtual EngineError open(const char* path) = 0;
    /** Stops and forgets the asset; the callback stays. */
    virtual EngineError close() = 0;
    virtual bool isOpen() = 0;
    /** A frame of the asset at its own rate; -8 when nothing is open. */
    virtual EngineError seekToSample(std::uint64_t sample) = 0;
    virtual EngineError seekToMs(float ms) = 0;
    /** The position of the last seek plus the frames played since, modulo the duration while looping. */
    virtual std::uint64_t getElapsedSamples() = 0;
    /** getElapsedSamples() at the asset's rate. */
    virtual double getElapsedMs() = 0;
    /** Frames of the asset at its own rate; 0 when nothing is open. */
    virtual std::uint64_t getAssetDurationSamples() = 0;
    /** getAssetDurationSamples() at the engine's rate. */
    virtual float getAssetDurationMs() = 0;
    /** True: into the ambisonic bus through the spatialiser; false: plain stereo into the direct bus. */
    virtual void setSpatialised(bool spatialised) = 0;
    virtual bool isSpatialised() = 0;
    /** Stored; no effect. */
    virtual void setOptionB(bool value) = 0;
    /** Not supported (-19). */
    virtual EngineError unsupported53(int value) = 0;
    /** 0. */
    virtual int getOptionC() = 0;
    /** Refused (false, looping off) while a callback is the source. */
    virtual bool setLooping(bool looping) = 0;
    virtual bool isLooping() = 0;
    /** 1 linear, 2 no distance attenuation, anything else inverse distance. */
    virtual void setAttenuationMode(int mode) = 0;
    virtual int getAttenuationMode() = 0;
    /** Stored at once and handed to the spatialiser at the next block; false when the command ring is
        full (the spatialiser keeps the old values). */
    virtual bool setAttenuationProperties(const AttenuationProperties& properties) = 0;
    virtual AttenuationProperties getAttenuationProperties() = 0;
    virtual void setSpatialiserFlag(bool flag) = 0;
    virtual bool getSpatialiserFlag() = 0;
    /** Level clamped to [0, 1], angle to [0, 359] degrees. */
    virtual void setDirectivity(DirectivityProperties directivity) = 0;
    virtual DirectivityProperties getDirectivity() = 0;
    /** Clamped to [0.001, 4]; 2 plays an octave up. */
    virtual void setPlaybackRate(float rate) = 0;
    virtual float getPlaybackRate() = 0;
};

} // namespace QLN
