/*
 * Keeps one source's host parameters and passes their current values to that source's spatialiser.
 * The constructor builds the parameters in table order, and two calls then hand them to the
 * processor as two separate ranges. Each render call first copies the values into the spatialiser
 * and then processes its block, so a changed parameter is heard from the next block on.
 * createSpatialiser has to come before rendering: without a spatialiser the render calls return 0
 * and leave mix as it was.
 */
#include "spatialiser/SourceParameters.h"

#include "ui/spatialiser/SpatialiserDescriptors.h"

namespace
{
struct PositionDefinition
{
    const char* displayName;
    const QLN::ParameterInfo& descriptor;
    bool toggle;
};

namespace D = QLN::SpatialiserDescriptors;

// The row order is a contract: the constructor fills parameters in this order and the position
// names index that vector, so a moved row would tie a name to another setting. There is no range
// check, so position must lie in 0 to numParameters - 1.
const PositionDefinition& definition(int position)
{
    static const PositionDefinition table[SourceParameters::numParameters] = {
        {"Azimuth", D::azimuth, false},
        {"Elevation", D::elevation, false},
        {"Distance", D::distance, false},
        {"Minimum Distance", D::minDistance, false},
        {"Maximum Distance", D::maxDistance, false},
        {"Distance Factor", D::factor, false},
        {"Doppler Level", D::dopplerLevel, false},
        {"Toggle Attenuation", D::attenuation, true},
        {"Toggle Room", D::room, true},
        {"Toggle Doppler", D::doppler, true},
        {"Spread", D::spread, false},
        {"Reflection Order", D::reflectionOrder, false},
        {"Reflection Level", D::reflectionLevel, false},
        {"Directional Toggle", D::directionalToggle, true},
        {"Directional Source Yaw", D::directionalSourceYaw, false},
        {"Directional Source Pitch", D::directionalSourcePitch, false},
        {"Directional Effect Level", D::directionalEffectLevel, false},
        {"Directional Coverage Angle", D::directionalCoverageAngle, false},
    };
    return table[position];
}
} // namespace

SourceParameters::SourceParameters(int index)
{
    // Index 0 gives "S01: ", so its first parameter is "S01: Azimuth". The saved state uses this
    // name without its spaces, "S01:Azimuth", as the attribute key, so a changed prefix or display
    // name no longer finds the values in older sessions.
    const juce::String prefix = "S" + juce::String(index + 1).paddedLeft('0', 2) + ": ";
    for (int position = 0; position < numParameters; ++position)
    {
        const PositionDefinition& d = definition(position);
        QLN::AudioParameter* parameter =
            d.toggle ? QLN::makeToggleAudioParameter(d.descriptor) : QLN::makeAudioParameter(d.descriptor);
        parameter->setName(prefix + d.displayName);
        parameters.push_back(parameter);
    }
}

SourceParameters::~SourceParameters()
{
    // The parameters are still used here, so they must outlive this object. The processor they
    // were added to owns them.
    for (int position : {azimuth, elevation, distance})
        parameters[position]->setGesture(false);
    spatialiser.reset();
}

QLN::AudioParameter* SourceParameters::getParameter(int position) const
{
    return position >= 0 && position < (int)parameters.size() ? parameters[(size_t)position] : nullptr;
}

// The order of these calls sets the parameter indices a host sees. The directional range has its
// own call so that it can follow the main ranges of all sources.
void SourceParameters::addParametersTo(juce::AudioProcessor& processor)
{
    for (int position = 0; position < numMainParameters; ++position)
        processor.addParameter(parameters[(size_t)position]);
}

void SourceParameters::addDirectionalParametersTo(juce::AudioProcessor& processor)
{
    for (int position = numMainParameters; position < numParameters; ++position)
        processor.addParameter(parameters[(size_t)position]);
}

// Returns how many parameters were appended, not the new size of out.
int SourceParameters::appendParametersTo(std::vector<QLN::AudioParameter*>& out) const
{
    out.insert(out.end(), parameters.begin(), parameters.end());
    return (int)parameters.size();
}

QLN::CoreError SourceParameters::createSpatialiser(float sampleRate, int bufferSize,
                                                   QLN::SharedData* sharedData,
                                                   QLN::AmbisonicsFormat outputFormat,
                                                   QLN::AmbisonicsFormat secondFormat)
{
    QLN::CoreError error = QLN::CoreError::UnknownError;
    // The old spatialiser is released before its successor is created, so the two never exist side
    // by side.
    spatialiser.reset();
    spatialiser =
        QLN::CreateSpatialiserUPtr(error, sampleRate, bufferSize, sharedData, QLN::PannerType::Ambisonic,
                                   QLN::PannerType::Ambisonic, outputFormat, secondFormat);
    applyParameters();
    return error;
}

int SourceParameters::mixChannel(const float* in, float* mix, int numSamples)
{
    if (!spatialiser)
        return 0;
    applyParameters();
    return spatialiser->processMono(in, mix, numSamples);
}

int SourceParameters::renderStereoInput(const float* interleavedStereo, float* mix, int numSamples,
                                        int channelSelect)
{
    if (!spatialiser)
        return 0;
    applyParameters();
    // The sample count covers both channels: 512 frames are passed as 1024 samples.
    return spatialiser->processInterleaved(interleavedStereo, mix, 2, 2 * numSamples, channelSelect);
}

int SourceParameters::renderMonoInput(const float* in, float* mix, int numSamples)
{
    if (!spatialiser)
        return 0;
    applyParameters();
    return spatialiser->processInterleaved(in, mix, 1, numSamples, 0);
}

void SourceParameters::applyParameters()
{
    if (!spatialiser)
        return;
    // The spatialiser takes displayed units, not the host's 0..1: an azimuth of 0.75 arrives as 90
    // degrees.
    auto value = [this](int position) { return (float)parameters[(size_t)position]->getDenormalisedValue(); };
    auto on = [this](int position) { return parameters[(size_t)position]->getBoolValue(); };

    spatialiser->setAttenuationMode(on(toggleAttenuation) ? 0 : 2);
    spatialiser->setAttenuationProperties(value(minimumDistance), value(maximumDistance),
                                          value(distanceFactor), false);
    spatialiser->setPolarPosition(value(azimuth), value(elevation), value(distance));
    spatialiser->setReflectionOrder((int)value(reflectionOrder));
    spatialiser->setReflectionLevelDecibels(value(reflectionLevel));
    spatialiser->setRoomEnabled(on(toggleRoom));
    spatialiser->setDopplerEnabled(on(toggleDoppler));
    spatialiser->setDopplerLevel(value(dopplerLevel));
    // The normalised value, not the displayed one: at the default the spatialiser receives 0.
    spatialiser->setSpread(parameters[spread]->getValue());
    spatialiser->setDirectivityEnabled(on(directionalToggle));
    spatialiser->setDirectivity(value(directionalSourceYaw), value(directionalSourcePitch),
                                value(directionalEffectLevel), value(directionalCoverageAngle));
}
