#pragma once

#include "engine/AudioEngineSettings.h"
#include "engine/EngineClock.h"
#include "engine/EngineError.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "utils/EventMessage.h"

#include <cstdint>

namespace QLN
{

class AudioAssetManager;
class AudioObject;
class SpatDecoderFile;
class SpatDecoderQueue;
class SpeakersVirtualizer;

/** What getStats reports: the last block's processing time and, per pool, the sources in use and
    those of them that are playing. */
struct EngineStats
{
    float lastBlockMs = 0.0f;
    std::uint64_t audioObjectsInUse = 0;
    std::uint64_t audioObjectsPlaying = 0;
    std::uint64_t fileDecodersInUse = 0;
    std::uint64_t fileDecodersPlaying = 0;
    std::uint64_t queueDecodersInUse = 0;
    std::uint64_t queueDecodersPlaying = 0;
};

/** Integrated, short-term and momentary loudness (LUFS) and the true peak (dB) of the output. */
struct EngineLoudness
{
    float integrated;
    float shortTerm;
    float momentary;
    float peakDecibels;
};

/** The playback engine: renders its sources to binaural stereo, block by block, through an audio
    device or for a caller that pulls each block with getAudioMix. Created and destroyed only through
    QLN_CreateAudioEngine and QLN_DestroyAudioEngine. Setters may be called from any thread; their
    effect reaches the audio thread at the start of a later block. */
class AudioEngine
{
  public:
    virtual ~AudioEngine() = default;

    /** NoAudioDevice without a device; else starts the open input (if any) and the output. */
    virtual EngineError start() = 0;
    /** NoAudioDevice without a device; else stops the output, then the input. */
    virtual EngineError suspend() = 0;
    /** Resets the status word; returns NotSupported. */
    virtual EngineError clearStatus() = 0;
    /** 0, or the code of an audio device that stopped by itself (see event 7). */
    virtual int getStatus() = 0;

    /** Degrees. Values that are not finite are ignored. */
    virtual void setListenerRotation(float yawDeg, float pitchDeg, float rollDeg) = 0;
    virtual void setListenerRotation(const QLQuat& rotation) = 0;
    virtual void setListenerRotation(const Vector3& forward, const Vector3& up) = 0;
    virtual void setListenerPosition(const Vector3& position) = 0;
    virtual Vector3 getListenerPosition() = 0;
    /** The rotation applied at the last block, and its forward and up vectors. */
    virtual QLQuat getListenerRotation() = 0;
    virtual Vector3 getListenerForward() = 0;
    virtual Vector3 getListenerUp() = 0;
    virtual void setObjectScale(float scale) = 0;
    virtual float getObjectScale() = 0;
    /** NotSupported unless the engine renders virtual speakers. */
    virtual EngineError setVirtualSpeakerPosition(bool enabled, const Vector3& position) = 0;
    virtual bool isVirtualSpeakerPositionEnabled() = 0;
    virtual int getBufferSize() = 0;
    virtual float getSampleRate() = 0;

    /** Renders numSamples / 2 frames of interleaved stereo into interleaved on the calling thread.
        InvalidParameter (nothing rendered) for a null array, numChannels other than 2 or a sample
        count that is negative or odd; longer requests than a block are rendered block by block. */
    virtual EngineError getAudioMix(float* interleaved, int numSamples, int numChannels) = 0;
    /** Called on the audio thread with each finished interleaved block; null for none. */
    virtual EngineError setInterleavedMixCallback(void (*fn)(float* interleaved, int numChannels,
                                                             int numFrames, void* user),
                                                  void* user) = 0;
    /** Called on the audio thread with the planar output before it is interleaved; null for none. */
    virtual EngineError
    setMixCallback(void (*fn)(float** channels, int numChannels, int numFrames, void* user), void* user) = 0;
    virtual EngineError setAudioInputCallback(void (*fn)(const float* interleaved, int numChannels,
                                                         int numFrames, void* user),
                                              void* user) = 0;

    /** PoolExhausted (and a null *out) when every source of the kind is in use. */
    virtual EngineError createSpatDecoderQueue(SpatDecoderQueue** out) = 0;
    /** Resets the source, returns it to its pool and sets the caller's pointer to null. */
    virtual void destroySpatDecoderQueue(SpatDecoderQueue*& queue) = 0;
    /** speakerIds: ids below 8, ended by the first id that is not; one audio object per distinct id. */
    virtual EngineError createSpeakersVirtualizer(SpeakersVirtualizer** out, const unsigned* speakerIds,
                                                  std::uint64_t option) = 0;
    virtual void destroySpeakersVirtualizer(SpeakersVirtualizer*& virtualizer) = 0;
    /** Bit 0 of flags: decode on the audio thread even when there is a decoder thread. */
    virtual EngineError createSpatDecoderFile(SpatDecoderFile** out, int flags) = 0;
    virtual void destroySpatDecoderFile(SpatDecoderFile*& file) = 0;
    virtual EngineError createAudioObject(AudioObject** out, int flags) = 0;
    virtual void destroyAudioObject(AudioObject*& object) = 0;

    /** Engine events arrive on the event thread: 0 a block took at least as long as it lasts; 7 the
        audio device's stream ended without being stopped (the device failed or was lost; getStatus
        gives the code, start() tries again). */
    virtual EngineError setEventCallback(EngineEventCallback fn, void* user) = 0;
    /** A sine that replaces the output while enabled; its phase restarts at 0. */
    virtual void setTestTone(bool enable, float frequencyHz, float amplitude) = 0;

    virtual int getVersionMajor() = 0;
    virtual int getVersionMinor() = 0;
    virtual int getVersionPatch() = 0;
    virtual const char* getVersionHash() = 0;

    /** All minus infinity while loudness is off. */
    virtual EngineLoudness getLoudness() = 0;
    virtual void resetLoudness() = 0;
    virtual void enableLoudness(bool enable) = 0;

    virtual const EngineClock* getEngineClock() = 0;
    virtual int getDeviceStatus() = 0;
    virtual int getNumBuffers() = 0;
    virtual int getOutputLatencySamples() = 0;
    virtual float getOutputLatencyMs() = 0;
    virtual const char* getAudioDeviceName() = 0;
    virtual EngineError openAudioInput(const char* deviceName) = 0;
    virtual EngineError stopAudioInput() = 0;
    virtual AudioAssetManager* getAudioAssetManager() = 0;

    /** False when the change could not be queued (1024 changes waiting); the value is kept and the
        next queued change applies it. Values that are not finite are refused (false). */
    virtual bool setMasterVolume(float gain) = 0;
    virtual float getMasterVolume() = 0;
    virtual bool setMuted(bool muted) = 0;
    virtual bool isMuted() = 0;
    virtual void getStats(EngineStats* out) = 0;

    /** The aux reverb: bypassed by default; parameters 0 mix, 1 room size, 2 damping, 3 width, each
        clamped to [0, 1] (not a number gives 0). */
    virtual EngineError setAuxStageBypass(bool bypass) = 0;
    virtual bool getAuxStageBypass() = 0;
    virtual EngineError setAuxStageParameter0(float value) = 0;
    virtual float getAuxStageParameter0() = 0;
    virtual EngineError setAuxStageParameter1(float value) = 0;
    virtual float getAuxStageParameter1() = 0;
    virtual EngineError setAuxStageParameter2(float value) = 0;
    virtual float getAuxStageParameter2() = 0;
    virtual EngineError setAuxStageParameter3(float value) = 0;
    virtual float getAuxStageParameter3() = 0;

    /** Every device the audio back-end knows, capture-only ones included. */
    OMBRA_EXPORT static int getNumAudioDevices();
    /** The name of output device index (at most 511 bytes), in a buffer every call overwrites; ""
        for an index out of range. */
    OMBRA_EXPORT static const char* getAudioDeviceName(int index);
    /** The name of the device with a system endpoint id; "" when none matches. */
    OMBRA_EXPORT static const char* getAudioDeviceNameFromId(wchar_t* endpointId);
};

} // namespace QLN

/** Creates an engine from a copy of *settings and stores it in *out. On failure *out is left as it
    was: InvalidParameter for a null pointer, else the code of what failed. */
OMBRA_C_EXPORT QLN::EngineError QLN_CreateAudioEngine(QLN::AudioEngine** out,
                                                      const AudioEngineSettings* settings);

/** Destroys *engine and sets it to null; a null pointer is ignored. */
OMBRA_C_EXPORT void QLN_DestroyAudioEngine(QLN::AudioEngine** engine);
