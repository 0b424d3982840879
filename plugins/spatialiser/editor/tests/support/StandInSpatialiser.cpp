/*
 * Creates every source's parameters from one table and registers them in the host's order, while
 * its own arrays let the getters find them by source and position whatever that order is.
 * prepareEngine() builds one Spatialiser per source on common shared data and ends with
 * applyParameters(), which copies the current parameter values into them. Until prepareEngine()
 * has succeeded there are no Spatialisers, and getSpatialiser() returns null.
 */
#include "StandInSpatialiser.h"

#include "ui/SpatialiserDescriptors.h"

using namespace QLN;
namespace D = SpatialiserDescriptors;

namespace
{
// One row of the table below: the descriptor to build from, the name that follows the source
// prefix, and whether the parameter is a switch.
struct Position
{
    const ParameterInfo* info;
    const char* name;
    bool toggle;
};

// The eighteen parameters of a source, in the order of its parameter set.
const Position positions[SourceParameter::count] = {
    {&D::azimuth, "Azimuth", false},
    {&D::elevation, "Elevation", false},
    {&D::distance, "Distance", false},
    {&D::minDistance, "Minimum Distance", false},
    {&D::maxDistance, "Maximum Distance", false},
    {&D::factor, "Distance Factor", false},
    {&D::dopplerLevel, "Doppler Level", false},
    {&D::attenuation, "Toggle Attenuation", true},
    {&D::room, "Toggle Room", true},
    {&D::doppler, "Toggle Doppler", true},
    {&D::spread, "Spread", false},
    {&D::reflectionOrder, "Reflection Order", false},
    {&D::reflectionLevel, "Reflection Level", false},
    {&D::directionalToggle, "Directional Toggle", true},
    {&D::directionalSourceYaw, "Directional Source Yaw", false},
    {&D::directionalSourcePitch, "Directional Source Pitch", false},
    {&D::directionalEffectLevel, "Directional Effect Level", false},
    {&D::directionalCoverageAngle, "Directional Coverage Angle", false},
};
} // namespace

StandInSpatialiser::StandInSpatialiser()
{
    for (int s = 0; s < maxSources; ++s)
        for (int p = 0; p < SourceParameter::count; ++p)
        {
            // The same p picks the table row and the slot in sources, so the rows must stay in the
            // order of the SourceParameter constants or the getters return the wrong parameter.
            auto* parameter = positions[p].toggle ? makeToggleAudioParameter(*positions[p].info)
                                                  : makeAudioParameter(*positions[p].info);
            // For s = 0 and p = 2 this gives "S01: Distance".
            parameter->setName(juce::String::formatted("S%02d: ", s + 1) + positions[p].name);
            sources[(size_t)s][(size_t)p] = parameter;
        }
    const ParameterInfo* ambi[] = {&D::sourceRoll, &D::sourcePitch, &D::sourceYaw, &D::envelopment};
    for (int i = 0; i < 4; ++i)
        ambisonic[(size_t)i] = makeAudioParameter(*ambi[i]);
    ambisonic[0]->setName("Ambi Rotation Roll");
    ambisonic[1]->setName("Ambi Rotation Pitch");
    ambisonic[2]->setName("Ambi Rotation Yaw");
    ambisonic[3]->setName("Ambi Envelopment");

    // The host's order: source 1's main parameters with the ambisonic ones among them, sources 2 to 7, then
    // every source's directivity.
    auto addMain = [this](int s, int from, int to)
    {
        for (int p = from; p < to; ++p)
            addParameter(sources[(size_t)s][(size_t)p]);
    };
    // Source 1 takes 20 entries: ten main parameters, an unused one, pitch, roll, yaw, spread,
    // envelopment, the two reflection parameters and two unused ones. The unused entries hold
    // places in the order; dropping one would shift every later index.
    addMain(0, 0, 10);
    addParameter(makeAudioParameter(D::unused));
    // Registered as pitch, roll, yaw, although the array holds roll first.
    addParameter(ambisonic[1]);
    addParameter(ambisonic[0]);
    addParameter(ambisonic[2]);
    addMain(0, 10, 11);
    addParameter(ambisonic[3]);
    addMain(0, 11, 13);
    addParameter(makeAudioParameter(D::unused));
    addParameter(makeAudioParameter(D::unused));
    for (int s = 1; s < maxSources; ++s)
        addMain(s, 0, 13);
    // Positions 13 to 17 complete the 0 to 12 added above, so each parameter is registered exactly
    // once.
    for (int s = 0; s < maxSources; ++s)
        addMain(s, 13, 18);
}

StandInSpatialiser::~StandInSpatialiser()
{
    // The Spatialisers were created with a raw pointer to the shared data, so they go first.
    for (auto& s : spatialisers)
        s.reset();
    sharedData.reset();
}

AudioParameter* StandInSpatialiser::getSourceParameter(int source, int position)
{
    if (source < 0 || source >= maxSources || position < 0 || position >= SourceParameter::count)
        return nullptr;
    return sources[(size_t)source][(size_t)position];
}

AudioParameter* StandInSpatialiser::getAmbisonicParameter(int which)
{
    return which >= 0 && which < 4 ? ambisonic[(size_t)which] : nullptr;
}

Spatialiser* StandInSpatialiser::getSpatialiser(int source)
{
    return source >= 0 && source < maxSources ? spatialisers[(size_t)source].get() : nullptr;
}

void StandInSpatialiser::prepareEngine()
{
    CoreError err = CoreError::UnknownError;
    sharedData = CreateSharedDataUPtr(err, 48000.0f, SharedData::HrtfType::None);
    // Failure shows as a null pointer; err is not examined. Returning here creates no
    // Spatialisers.
    if (sharedData == nullptr)
        return;
    for (auto& s : spatialisers)
        s = CreateSpatialiserUPtr(err, 48000.0f, 512, sharedData.get(), PannerType::Ambisonic, PannerType::Ambisonic,
                                  AmbisonicsFormat::AmbixSecondOrder, AmbisonicsFormat::AmbixFirstOrder);
    applyParameters();
}

void StandInSpatialiser::applyParameters()
{
    for (int s = 0; s < maxSources; ++s)
    {
        auto* spatialiser = spatialisers[(size_t)s].get();
        // A Spatialiser that could not be created is skipped, and the other sources still get
        // their values.
        if (spatialiser == nullptr)
            continue;
        auto value = [this, s](int p) { return (float)sources[(size_t)s][(size_t)p]->getDenormalisedValue(); };
        spatialiser->setPolarPosition(value(SourceParameter::azimuth), value(SourceParameter::elevation),
                                      value(SourceParameter::distance));
        // Only position and directivity are passed on here; the attenuation, Doppler, room and
        // spread parameters do not reach the Spatialiser through this method.
        spatialiser->setDirectivityEnabled(sources[(size_t)s][SourceParameter::directionalToggle]->getBoolValue());
        spatialiser->setDirectivity(value(SourceParameter::directionalSourceYaw),
                                    value(SourceParameter::directionalSourcePitch),
                                    value(SourceParameter::directionalEffectLevel),
                                    value(SourceParameter::directionalCoverageAngle));
    }
}
