/*
 * Builds the descriptors that give a parameter its range, default, label and step data, and maps
 * values in such a range to 0 to 1. The make functions differ mainly in the ranges and flags they
 * fill in; none of them checks that the default lies inside the range.
 */
#include "ui/parameters/ParameterInfo.h"

namespace QLN
{
namespace
{
// Built here, not read from the palette header: descriptors are built during static initialisation of
// other files, before this file's own constants may exist.
juce::String degrees()
{
    return juce::String(juce::CharPointer_UTF8("\xc2\xb0"));
}
} // namespace

ParameterInfo::ParameterInfo(const juce::String& name_, const juce::String& label_, double minValue_,
                             double maxValue_, double defaultValue_, int decimals_, bool automatable_,
                             int numSteps_, bool discrete_)
    : name(name_), label(label_), minValue(minValue_), maxValue(maxValue_), defaultValue(defaultValue_),
      decimals(decimals_), centred(false), automatable(automatable_), numSteps(numSteps_), discrete(discrete_)
{
}

double normaliseInRange(double value, double minValue, double maxValue)
{
    // Written as a negation so that a NaN bound is caught along with an empty or reversed range;
    // it also keeps the division below from dividing by zero.
    if (!(maxValue > minValue))
        return 0.0;
    // In -90 to 90, 45 gives 135 / 180 = 0.75, and 120 is clamped to 1.
    return (juce::jlimit(minValue, maxValue, value) - minValue) / (maxValue - minValue);
}

ParameterInfo makeNamedParameterInfo(const juce::String& name)
{
    return ParameterInfo(name, {}, 0.0, 0.0, 0.0, 0, false, 0, false);
}

ParameterInfo makeToggleParameterInfo(const juce::String& name, bool automatable, bool defaultOn)
{
    return ParameterInfo(name, {}, 0.0, 1.0, defaultOn ? 1.0 : 0.0, 0, automatable, 2, false);
}

ParameterInfo makeAngleParameterInfo(const juce::String& name, bool automatable)
{
    ParameterInfo info(name, degrees(), -180.0, 180.0, 0.0, 1, automatable, continuousSteps, false);
    info.centred = true;
    return info;
}

ParameterInfo makeElevationParameterInfo(const juce::String& name, bool automatable)
{
    // The label, the centred flag and the default of 0 carry over; 0 stays the middle of the
    // narrower range.
    ParameterInfo info = makeAngleParameterInfo(name, automatable);
    info.minValue = -90.0;
    info.maxValue = 90.0;
    return info;
}

ParameterInfo makeRotationParameterInfo(const juce::String& name, bool automatable, double defaultValue)
{
    // 0 and 360 are opposite ends here, normalising to 0 and 1, although they are the same
    // direction.
    return ParameterInfo(name, degrees(), 0.0, 360.0, defaultValue, 1, automatable, continuousSteps, false);
}

ParameterInfo makeDecibelParameterInfo(const juce::String& name, double minValue, double maxValue,
                                       double defaultValue, bool automatable)
{
    // The label brings its own space. Normalising is linear in decibels, not in gain: in -60 to 0,
    // -30 gives 0.5.
    return ParameterInfo(name, " dB", minValue, maxValue, defaultValue, 1, automatable, continuousSteps,
                         false);
}
} // namespace QLN
