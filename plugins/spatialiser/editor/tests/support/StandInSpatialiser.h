#pragma once

// A spatialiser instance as the views see it, for the tests and the gallery: a processor that owns the
// seven sources' eighteen parameters each and the four ambisonic input parameters, registered with the
// host in the plug-in's order, and an engine Spatialiser per source (ambisonic panner, no HRTF tables) that
// applyParameters places as the processor does before each block.

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/SpatialiserViewModel.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"
#include "ui/AudioParameter.h"
#include "TestProcessor.h"

class StandInSpatialiser : public ParameterOnlyProcessor, public QLN::SpatialiserViewModel
{
  public:
    StandInSpatialiser();
    ~StandInSpatialiser() override;

    // SpatialiserViewModel
    QLN::AudioParameter* getSourceParameter(int source, int position) override;
    QLN::AudioParameter* getAmbisonicParameter(int which) override;
    int getInputType() const override { return inputType.load(); }
    std::atomic<int>& selectedSource() override { return selected; }
    std::atomic<bool>& panner2dGridVisible() override { return gridVisible; }
    float getMapSize() const override { return mapSize; }
    void setMapSize(float metres) override { mapSize = metres; }
    int getPanner3dRotationDeg() const override { return rotationDeg.load(); }
    QLN::Spatialiser* getSpatialiser(int source) override;
    void getListenerYawPitch(float& yaw, float& pitch) override
    {
        yaw = listenerYaw;
        pitch = listenerPitch;
    }

    // What the processor does before each block: every source's Spatialiser takes its parameters.
    void applyParameters();
    // Builds the engine objects (the processor does it when prepared).
    void prepareEngine();

    std::atomic<int> inputType{0};
    std::atomic<int> selected{0};
    std::atomic<bool> gridVisible{true};
    std::atomic<int> rotationDeg{0};
    float mapSize = 10.0f;
    float listenerYaw = 0.0f, listenerPitch = 0.0f;

  private:
    std::array<std::array<QLN::AudioParameter*, QLN::SourceParameter::count>, QLN::maxSources> sources{};
    std::array<QLN::AudioParameter*, 4> ambisonic{};
    std::unique_ptr<QLN::SharedData> sharedData;
    std::array<std::unique_ptr<QLN::Spatialiser>, QLN::maxSources> spatialisers;
};
