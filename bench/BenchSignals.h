#pragma once

#include "dsp/AudioBuffer.h"

#include <random>

namespace ombra_bench
{

/** Fills every channel with full-band noise, uniform in [-0.5, 0.5) (channel by channel from one generator),
    so that no channel is ever skipped as silent; the same for the same seed. */
inline void fillNoise(QLN::AudioBuffer<float>& buffer, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int i = 0; i < buffer.numSamples; ++i)
            buffer.channels[c][i] = dist(rng);
}

} // namespace ombra_bench
