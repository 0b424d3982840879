#pragma once

// What the panners and the source pages read and change of one spatialiser instance. The plug-in's
// processor is bound through an adapter; tests bind a plain parameter set with the same parameters.

#include <atomic>

#include "renderer/Spatialiser.h"

namespace QLN
{
class AudioParameter;

class SpatialiserViewModel
{
  public:
    virtual ~SpatialiserViewModel() = default;

    // Parameter `position` (0 to 17, the order of a source's parameter set) of source 0 to 6; null outside.
    virtual AudioParameter* getSourceParameter(int source, int position) = 0;
    // The four parameters of an ambisonic input: 0 roll, 1 pitch, 2 yaw, 3 envelopment; null outside.
    virtual AudioParameter* getAmbisonicParameter(int which) = 0;
    virtual int getInputType() const = 0;

    // View state shared with the editor and saved with the plug-in.
    virtual std::atomic<int>& selectedSource() = 0;
    virtual std::atomic<bool>& panner2dGridVisible() = 0;
    virtual float getMapSize() const = 0;
    virtual void setMapSize(float metres) = 0;
    virtual int getPanner3dRotationDeg() const = 0;

    // The engine object that renders a source, null until the processor has been prepared. Called on the
    // message thread only.
    virtual Spatialiser* getSpatialiser(int source) = 0;
    // The listener's yaw and pitch in degrees as the plug-in shell holds them.
    virtual void getListenerYawPitch(float& yawDegrees, float& pitchDegrees) = 0;
};

// Positions in a source's parameter set that the views use.
namespace SourceParameter
{
constexpr int azimuth = 0;
constexpr int elevation = 1;
constexpr int distance = 2;
constexpr int minDistance = 3;
constexpr int maxDistance = 4;
constexpr int distanceFactor = 5;
constexpr int dopplerLevel = 6;
constexpr int toggleAttenuation = 7;
constexpr int toggleRoom = 8;
constexpr int toggleDoppler = 9;
constexpr int spread = 10;
constexpr int reflectionOrder = 11;
constexpr int reflectionLevel = 12;
constexpr int directionalToggle = 13;
constexpr int directionalSourceYaw = 14;
constexpr int directionalSourcePitch = 15;
constexpr int directionalEffectLevel = 16;
constexpr int directionalCoverageAngle = 17;
constexpr int count = 18;
} // namespace SourceParameter

constexpr int maxSources = 7;

// Input types 3, 9, 10 and 11 carry ambisonics and show no pucks.
bool isAmbisonicInputType(int inputType);
// Number of sources of an input type: 3, 5 and 9 give 4; 4 gives 2; 6 gives 5; 7 gives 6; 8 gives 7; 10
// gives 9; 11 gives 16; every other value 1.
int channelCountForInputType(int inputType);
// Sources the panners show: none for an ambisonic input, else the channel count (at most 7).
int visibleSourceCount(int inputType);
} // namespace QLN
