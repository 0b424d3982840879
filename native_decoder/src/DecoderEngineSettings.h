#pragma once

#include "engine/AudioEngineSettings.h"

/** The playback engine the decoder plays its audio through: 1024-frame blocks, one queue and one file
    decoder, 128 audio objects, 8 speaker virtualizers, a decoder thread and render mode 1. deviceType 0 is
    the default output device, 2 none (the caller pulls the blocks). */
inline AudioEngineSettings decoderEngineSettings(float sampleRate, int deviceType) noexcept
{
    AudioEngineSettings settings{};
    settings.sampleRate = sampleRate;
    settings.bufferSize = 1024;
    settings.deviceType = deviceType;
    settings.deviceName = "";
    settings.numSpatDecoderQueues = 1;
    settings.numSpatDecoderFiles = 1;
    settings.queueCapacity = 4096;
    settings.numAudioObjects = 128;
    settings.numSpeakersVirtualizers = 8;
    settings.assetManager = nullptr;
    settings.useDecoderThread = true;
    settings.renderMode = 1;
    return settings;
}
