#pragma once

// The spatialiser plug-in's processor as the views see it.

#include <memory>

#include "editor/SpatialiserViewModel.h"

namespace QLN
{
class PluginShellClient;
namespace Audio
{
class QLNSpatialiser;
}

class ProcessorViewModel : public SpatialiserViewModel
{
  public:
    explicit ProcessorViewModel(Audio::QLNSpatialiser& processor);
    ~ProcessorViewModel() override;

    AudioParameter* getSourceParameter(int source, int position) override;
    AudioParameter* getAmbisonicParameter(int which) override;
    int getInputType() const override;
    std::atomic<int>& selectedSource() override;
    std::atomic<bool>& panner2dGridVisible() override;
    std::atomic<bool>& equirectGridVisible() override;
    float getMapSize() const override;
    void setMapSize(float metres) override;
    int getPanner3dRotationDeg() const override;
    Spatialiser* getSpatialiser(int source) override;
    // From a client of the process's plug-in shell of the views' own.
    void getListenerYawPitch(float& yawDegrees, float& pitchDegrees) override;

    Audio::QLNSpatialiser& getProcessor() { return processor; }

  private:
    Audio::QLNSpatialiser& processor;
    std::unique_ptr<PluginShellClient> shellClient;
};
} // namespace QLN
