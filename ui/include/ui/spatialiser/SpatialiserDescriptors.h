/*
 * Defines the ranges, defaults and flags from which the spatialiser's parameters and their bound
 * widgets can be built. Common kinds come from the makers in ParameterInfo.h, while the rest spell
 * out minimum, maximum, default, decimals, automatable, steps and discrete in that order. The
 * constants are not modified after start-up; makeAudioParameter copies a descriptor, so each
 * parameter has its own.
 */
#pragma once

// The spatialiser's parameter descriptors. Every source file that includes this header holds its own copy.

#include "ui/parameters/ParameterInfo.h"

namespace QLN
{
namespace SpatialiserDescriptors
{
// The default 0 lies mid-range: normaliseInRange gives (0 + 180) / 360 = 0.5, and 90 degrees gives
// 0.75.
const ParameterInfo azimuth = makeAngleParameterInfo("Azimuth", true);
const ParameterInfo elevation = makeElevationParameterInfo("Elevation", true);
// The lower end is the single-precision 1e-7 widened to double.
const ParameterInfo distance("Distance", " m", (double)1e-7f, 60.0, 1.0, 1, true, continuousSteps, false);
const ParameterInfo minDistance("Min Distance", " m", 0.1, 20.0, 1.0, 1, true, continuousSteps, false);
// The default equals the upper end, so it normalises to 1.
const ParameterInfo maxDistance("Max Distance", " m", 1.0, 1000.0, 1000.0, 0, true, continuousSteps, false);
const ParameterInfo factor("Factor", "", 0.01, 10.0, 1.0, 2, true, continuousSteps, false);
// The default equals the lower end, so it normalises to 0 although the value is 0.1.
const ParameterInfo dopplerLevel("Doppler Level", "", 0.1, 1.0, 0.1, 2, true, continuousSteps, false);
// The flags are automatable, then defaultOn; this is the only toggle here that starts on.
const ParameterInfo attenuation = makeToggleParameterInfo("ATTENUATION", true, true);
const ParameterInfo room = makeToggleParameterInfo("ROOM", true, false);
const ParameterInfo doppler = makeToggleParameterInfo("DOPPLER", true, false);
const ParameterInfo spread("Spread", "", 0.1, 1.0, 0.1, 2, true, continuousSteps, false);
// The only discrete descriptor: its three steps are 1, 2 and 3.
const ParameterInfo reflectionOrder("Reflection Order", "", 1.0, 3.0, 1.0, 0, true, 3, true);
// 0 dB is not the top of the range: it normalises to 96 / 102, about 0.94, which leaves 6 dB of
// boost above it.
const ParameterInfo reflectionLevel = makeDecibelParameterInfo("Reflection Level", -96.0, 6.0, 0.0, true);
const ParameterInfo directionalToggle = makeToggleParameterInfo("Directional Toggle", true, false);
const ParameterInfo directionalSourceYaw = makeAngleParameterInfo("Directional Source Yaw", true);
const ParameterInfo directionalSourcePitch = makeAngleParameterInfo("Directional Source Pitch", true);
const ParameterInfo directionalEffectLevel("Directional Effect Level", "", 0.0, 1.0, 0.2, 1, true,
                                           continuousSteps, false);
// This maker takes automatable before the default, unlike the decibel maker. With one decimal the
// default reads 150.0, but the stored value remains 150.01.
const ParameterInfo directionalCoverageAngle =
    makeRotationParameterInfo("Directional Coverage Angle", true, 150.01);
const ParameterInfo sourceYaw = makeAngleParameterInfo("Source Yaw", true);
const ParameterInfo sourcePitch = makeAngleParameterInfo("Source Pitch", true);
const ParameterInfo sourceRoll = makeAngleParameterInfo("Source Roll", true);
const ParameterInfo envelopment("Envelopment", "", 0.0, 1.0, 0.1, 2, true, continuousSteps, false);
const ParameterInfo unused("unused", "", 0.0, 1.0, 0.0, 1, true, continuousSteps, false);
// Opacity control of the equirectangular view; not a host parameter.
const ParameterInfo equirectOpacity("Equirect Opacity", "%", 0.0, 100.0, 40.0, 0, false, continuousSteps,
                                    false);
// Headings have a range without width, for which normaliseInRange returns 0 instead of dividing by
// zero.
const ParameterInfo positioning = makeNamedParameterInfo("POSITIONING");
const ParameterInfo bFormat = makeNamedParameterInfo("B-FORMAT");
} // namespace SpatialiserDescriptors
} // namespace QLN
