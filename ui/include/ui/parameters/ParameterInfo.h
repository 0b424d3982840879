#pragma once

// The descriptor of a plug-in parameter or of a parameter-bound widget, and the makers that fill it.

#include <juce_core/juce_core.h>

namespace QLN
{
// JUCE's default number of parameter steps: a continuous parameter.
constexpr int continuousSteps = 0x7fffffff;

struct ParameterInfo
{
    ParameterInfo() = default;
    // Every field as given; centred is false.
    ParameterInfo(const juce::String& name, const juce::String& label, double minValue, double maxValue,
                  double defaultValue, int decimals, bool automatable, int numSteps, bool discrete);

    juce::String name;     // display name of the parameter unless replaced
    juce::String label;    // unit text shown after the value
    double minValue = 0.0; // lower end of the displayed range
    double maxValue = 0.0; // upper end of the displayed range
    double defaultValue = 0.0;
    int decimals = 0;         // decimal places of the value as text
    bool centred = false;     // a bound slider fills its track from the middle
    bool automatable = false; // reported to the host; decides host notification and gestures
    int numSteps = 0;         // reported to the host; continuousSteps means continuous
    bool discrete = false;    // reported to the host; a bound slider rounds to whole numbers
};

// Where value lies in minValue..maxValue as 0..1, clamped to the range; 0 for a range without width.
double normaliseInRange(double value, double minValue, double maxValue);

// Section headings: label empty, range, default, decimals, flags and steps all 0.
ParameterInfo makeNamedParameterInfo(const juce::String& name);
// On/off: range 0..1, default 1 when defaultOn, 0 decimals, 2 steps, not discrete.
ParameterInfo makeToggleParameterInfo(const juce::String& name, bool automatable, bool defaultOn);
// Azimuth-like angle: degrees, -180..180, default 0, 1 decimal, centred, continuous.
ParameterInfo makeAngleParameterInfo(const juce::String& name, bool automatable);
// Elevation: as an angle, -90..90.
ParameterInfo makeElevationParameterInfo(const juce::String& name, bool automatable);
// Rotation: degrees, 0..360, 1 decimal, not centred, continuous.
ParameterInfo makeRotationParameterInfo(const juce::String& name, bool automatable, double defaultValue);
// Level: " dB", 1 decimal, not centred, continuous.
ParameterInfo makeDecibelParameterInfo(const juce::String& name, double minValue, double maxValue,
                                       double defaultValue, bool automatable);
} // namespace QLN
