#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

/** Uniform noise in [-0.5, 0.5), the same for the same seed. */
inline juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    juce::AudioBuffer<float> b(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample(c, i, d(random));
    return b;
}
