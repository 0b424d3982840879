#pragma once

// What the audio-object benchmarks share: the settings of an offline engine that renders its objects to
// binaural stereo, and paired renders (PairedRatio.h), the way they compare two renders of the same work.

#include "engine/AudioEngine.h"

#include "PairedRatio.h"

namespace ombra_bench
{

/** An offline engine's settings for n objects rendered to binaural stereo, blockSize frames at a time. */
inline AudioEngineSettings binauralSettings(float sampleRate, int blockSize, int n)
{
    AudioEngineSettings settings;
    settings.sampleRate = sampleRate;
    settings.bufferSize = blockSize;
    settings.deviceType = 2;
    settings.renderMode = 1;
    settings.numAudioObjects = n;
    return settings;
}

} // namespace ombra_bench
