#pragma once

// What the panners and the source pages read and change of one spatialiser instance; the plug-in's
// processor is bound through ProcessorViewModel.

#include <atomic>

#include "renderer/Spatialiser.h"
#include "spatialiser/InputType.h"
#include "spatialiser/SourceParameters.h"

namespace QLN
{
class AudioParameter;

class SpatialiserViewModel
{
  public:
    virtual ~SpatialiserViewModel() = default;

    // Parameter `position` (SourceParameters::Position) of source 0 to 6; null outside.
    virtual AudioParameter* getSourceParameter(int source, int position) = 0;
    // The four parameters of an ambisonic input: 0 roll, 1 pitch, 2 yaw, 3 envelopment; null outside.
    virtual AudioParameter* getAmbisonicParameter(int which) = 0;
    virtual int getInputType() const = 0;

    // View state shared with the editor and saved with the plug-in.
    virtual std::atomic<int>& selectedSource() = 0;
    virtual std::atomic<bool>& panner2dGridVisible() = 0;
    virtual std::atomic<bool>& equirectGridVisible() = 0;
    virtual float getMapSize() const = 0;
    virtual void setMapSize(float metres) = 0;
    virtual int getPanner3dRotationDeg() const = 0;

    // The engine object that renders a source, null until the processor has been prepared. Called on the
    // message thread only.
    virtual Spatialiser* getSpatialiser(int source) = 0;
    // The listener's yaw and pitch in degrees as the plug-in shell holds them.
    virtual void getListenerYawPitch(float& yawDegrees, float& pitchDegrees) = 0;
};

constexpr int maxSources = 7;

// Number of sources of an input type: 3, 5 and 9 give 4; 4 gives 2; 6 gives 5; 7 gives 6; 8 gives 7; 10
// gives 9; 11 gives 16; every other value 1.
int channelCountForInputType(int inputType);
// Sources the panners show: none for an ambisonic input, else the channel count (at most 7).
int visibleSourceCount(int inputType);
} // namespace QLN
