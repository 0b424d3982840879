#pragma once

// One source of the spatialiser: its eighteen host parameters and the engine spatialiser that renders it.

#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"
#include "renderer/Spatialiser.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN
{
class SharedData;
}

class SourceParameters
{
  public:
    // Positions of the parameters; 0 to 12 are the main ones, 13 to 17 the directivity.
    enum Position
    {
        azimuth = 0,
        elevation,
        distance,
        minimumDistance,
        maximumDistance,
        distanceFactor,
        dopplerLevel,
        toggleAttenuation,
        toggleRoom,
        toggleDoppler,
        spread,
        reflectionOrder,
        reflectionLevel,
        directionalToggle,
        directionalSourceYaw,
        directionalSourcePitch,
        directionalEffectLevel,
        directionalCoverageAngle,
        numParameters
    };
    static constexpr int numMainParameters = 13;

    // index 0 to 6; names are prefixed "S01: " to "S07: ". The processor owns the parameters once added.
    explicit SourceParameters(int index);
    ~SourceParameters();

    // The parameter at a position, or null.
    QLN::AudioParameter* getParameter(int position) const;
    void addParametersTo(juce::AudioProcessor& processor);
    void addDirectionalParametersTo(juce::AudioProcessor& processor);
    int appendParametersTo(std::vector<QLN::AudioParameter*>& out) const;

    // Replaces the spatialiser (none after a failure) and applies the parameters; the factory's error.
    QLN::CoreError createSpatialiser(float sampleRate, int bufferSize, QLN::SharedData* sharedData,
                                     QLN::AmbisonicsFormat outputFormat, QLN::AmbisonicsFormat secondFormat);
    QLN::Spatialiser* getSpatialiser() const { return spatialiser.get(); }

    // Audio thread, under the processor's processing lock. Each applies the parameters first; without a
    // spatialiser they do nothing and return 0.
    // Renders a mono channel and adds it into the interleaved mix.
    int mixChannel(const float* in, float* mix, int numSamples);
    // Renders one source from interleaved stereo (channelSelect 0 left, 1 right, 100 both at -3 dB),
    // overwriting the mix.
    int renderStereoInput(const float* interleavedStereo, float* mix, int numSamples, int channelSelect);
    // Renders a mono channel, overwriting the mix.
    int renderMonoInput(const float* in, float* mix, int numSamples);
    // Pushes every parameter into the spatialiser, in the engine's order.
    void applyParameters();

  private:
    std::vector<QLN::AudioParameter*> parameters;
    std::unique_ptr<QLN::Spatialiser> spatialiser;
};
