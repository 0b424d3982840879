#pragma once

#include <cstdint>

namespace QLN
{
class AudioAssetManager;
}

/** What a playback engine is created from (QLN_CreateAudioEngine copies it). */
struct AudioEngineSettings
{
    /** Hz; not above 0 gives 44100. With a device, the rate the device opened replaces it. */
    float sampleRate = 44100.0f;
    /** Frames per block; below 1 gives 1024. With a device, the device's block length replaces it. */
    std::int32_t bufferSize = 1024;
    /** 0 the default output device, 1 the device named by deviceName, 2 none: the caller pulls blocks
        with AudioEngine::getAudioMix. */
    std::int32_t deviceType = 0;
    /** UTF-8, read only when deviceType is 1. */
    const char* deviceName = nullptr;
    /** Pool sizes: queues and files at least 1, objects at least 0, virtualizers as given. */
    std::int32_t numSpatDecoderQueues = 1;
    std::int32_t numSpatDecoderFiles = 1;
    /** Samples per channel ring of every queue decoder, file decoder and audio object. */
    std::int32_t queueCapacity = 4096;
    std::int32_t numAudioObjects = 0;
    std::int32_t numSpeakersVirtualizers = 0;
    /** Shared asset manager, or null for the engine's own. */
    QLN::AudioAssetManager* assetManager = nullptr;
    /** Opaque, stored for the format decoders; nothing on this platform reads it. */
    void* javaVM = nullptr;
    /** Opaque, handed to the asset manager, file decoders and audio objects; ignored on this platform. */
    void* platformAssetSource = nullptr;
    /** Handed to the audio device as a flag. */
    bool deviceOption = false;
    /** Run file decoders and audio objects on the "QLN: Decoder" thread (only when there are any). */
    bool useDecoderThread = false;
    /** 0 virtual-speaker rendering, 1 ambisonic rendering, anything else only the direct and aux paths. */
    std::int32_t renderMode = 1;
};
