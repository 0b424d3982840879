#pragma once

#include "engine/AudioDevice.h"
#include "engine/AudioEngineSettings.h"
#include "engine/AudioObject.h"
#include "engine/EngineClock.h"
#include "engine/SpatDecoderFile.h"
#include "engine/SpatDecoderQueue.h"
#include "engine/SpeakersVirtualizer.h"

#include <functional>
#include <memory>
#include <string>

class PeriodicWorker;

namespace QLN
{

class AudioEngineImpl;

/** What an engine hands each source it makes. */
struct SourceContext
{
    AudioEngineImpl* engine = nullptr;
    float sampleRate = 0.0f;
    int bufferSize = 0;
    int queueCapacity = 0;
    int speakerConfiguration = 1;
    const EngineClock* clock = nullptr;
    /** The "QLN: Decoder" worker, or null when the engine has none. */
    PeriodicWorker* decoderThread = nullptr;
    void* platformAssetSource = nullptr;
    /** The engine renders ambisonics (renderMode 1). */
    bool ambisonic = false;
};

/** How one kind of source is made (entry index of its pool) and reset when it goes back to its
    pool. A kind without a factory has an empty pool. */
template <typename T> struct SourceKind
{
    std::function<std::unique_ptr<T>(const SourceContext& context, int index)> make;
    std::function<void(T*)> reset;
    /** Told, when the source is handed out, whether it decodes on the audio thread. */
    std::function<void(T*, bool decodeOnAudioThread)> handOut;
};

/** The parts an engine is built from beyond the rendering engine: its four kinds of source and its
    audio device. The exported factory uses defaultEngineParts(); tests give their own. */
struct EngineParts
{
    SourceKind<SpatDecoderQueue> queues;
    SourceKind<SpatDecoderFile> files;
    SourceKind<AudioObject> objects;
    SourceKind<SpeakersVirtualizer> virtualizers;
    /** Virtualizer block hooks, run on the audio thread before and after the block's passes. */
    std::function<void(SpeakersVirtualizer*, int numFrames)> prepareVirtualizerBlock;
    std::function<void(SpeakersVirtualizer*, int numFrames)> finishVirtualizerBlock;
    /** Gives the virtualizer its distinct speaker ids, its objects (same order) and the option. */
    std::function<void(SpeakersVirtualizer*, const unsigned* ids, AudioObject* const* objects, int count,
                       std::uint64_t option)>
        assignVirtualizer;

    /** Opens the output device: (sampleRate, bufferSize, channels, render function, device name,
        option). Throws AudioDeviceFailedException when it cannot. */
    std::function<std::unique_ptr<AudioDevice>(float sampleRate, int bufferSize, int numChannels,
                                               AudioDevice::RenderFunction render, const std::string& name,
                                               bool option)>
        openDevice;
    /** Hands the opened device the function it calls, on any thread, when its stream ends without
        having been stopped, with the reason. Empty for devices that cannot end by themselves. */
    std::function<void(AudioDevice& device, std::function<void(EngineError code)> onFailure)> watchDevice;
};

/** The parts of the engines this library builds. */
EngineParts defaultEngineParts();

class AudioEngine;

/** QLN_CreateAudioEngine with the given parts. */
EngineError createAudioEngine(AudioEngine** out, const AudioEngineSettings* settings,
                              const EngineParts& parts) noexcept;

} // namespace QLN
