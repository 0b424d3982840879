/*
 * Keeps a parameter's value as a normalised number from 0 to 1 and converts it to and from the
 * units of its ParameterInfo. setValue stores a change and reports it through onChange;
 * setDenormalisedValue and setBoolValue reach it directly or through setValueNotifyingHost, which
 * calls setValue itself. setValueSilently stores the value first, so onChange stays out of it.
 * While a gesture is open, setDenormalisedValue and setValueSilently tell the host even where they
 * otherwise would not.
 */
#include "ui/parameters/AudioParameter.h"

#include <cmath>

namespace QLN
{
// displayName is copied from info, so info must be declared before it in the class.
AudioParameter::AudioParameter(ParameterInfo&& info_) : info(std::move(info_)), displayName(info.name)
{
    normalisedValue = normalise(info.defaultValue);
}

AudioParameter::~AudioParameter() = default;

double AudioParameter::normalise(double value) const
{
    // A range without width (section headings) has only the value 0.
    return normaliseInRange(value, info.minValue, info.maxValue);
}

double AudioParameter::denormalise(double normalised) const
{
    // NaN and either infinity end up at the minimum, even positive infinity.
    if (!std::isfinite(normalised))
        normalised = 0.0;
    // With a range of -180 to 180, 0.75 gives -180 + 360 * 0.75 = 90.
    return info.minValue + (info.maxValue - info.minValue) * juce::jlimit(0.0, 1.0, normalised);
}

float AudioParameter::getValue() const
{
    return (float)normalisedValue.load();
}

void AudioParameter::setValue(float v)
{
    // A non-finite value would spread to every reader of the parameter.
    if (!std::isfinite(v) || (double)v == normalisedValue.load())
        return;
    normalisedValue = (double)v;
    if (callbackEnabled)
        onChange(this, denormalise(v));
}

float AudioParameter::getDefaultValue() const
{
    return (float)normalise(info.defaultValue);
}

juce::String AudioParameter::getName(int) const
{
    return displayName;
}

juce::String AudioParameter::getLabel() const
{
    return info.label;
}

int AudioParameter::getNumSteps() const
{
    return info.numSteps;
}

bool AudioParameter::isDiscrete() const
{
    return info.discrete;
}

bool AudioParameter::isAutomatable() const
{
    return info.automatable;
}

juce::String AudioParameter::getText(float v, int) const
{
    return juce::String(denormalise(v), info.decimals);
}

float AudioParameter::getValueForText(const juce::String& text) const
{
    // Text without a leading number parses as 0. Numbers outside the range are clamped: "450" in 0
    // to 360 returns 1.0.
    const double value = text.getFloatValue();
    if (!std::isfinite(value))
        return getValue();
    return (float)normalise(value);
}

double AudioParameter::getDenormalisedValue() const
{
    return denormalise(normalisedValue.load());
}

void AudioParameter::setDenormalisedValue(float value, bool notifyHost)
{
    if (!std::isfinite(value))
        return;
    // setValue stores a float widened to double, so rounding to float here lets an unchanged value
    // compare equal.
    const auto n = (float)normalise(value);
    if ((double)n == normalisedValue.load())
        return;
    // A negative index means that the parameter belongs to no processor yet, so there is no host
    // to notify.
    if (info.automatable && getParameterIndex() >= 0 && (notifyHost || gestureActive))
        setValueNotifyingHost(n);
    else
        setValue(n);
}

void AudioParameter::setValueSilently(float value)
{
    if (!std::isfinite(value))
        return;
    const auto n = (float)normalise(value);
    if ((double)n == normalisedValue.load())
        return;
    normalisedValue = (double)n;
    // An automatable parameter outside a gesture changes without the host being told.
    if (gestureActive || (!info.automatable && getParameterIndex() >= 0))
    {
        // setValue finds the value unchanged, so onChange stays quiet while the host hears of it.
        callbackEnabled = false;
        setValueNotifyingHost(n);
        callbackEnabled = true;
    }
}

void AudioParameter::setBoolValue(bool on)
{
    const float v = on ? 1.0f : 0.0f;
    if (info.automatable && getParameterIndex() >= 0)
        setValueNotifyingHost(v);
    else
        setValue(v);
}

bool AudioParameter::getBoolValue() const
{
    return getValue() > 0.5f;
}

void AudioParameter::setGesture(bool open)
{
    // Repeated calls are dropped so that begin and end stay paired for the host.
    if (open == gestureActive.load() || !info.automatable)
        return;
    if (open)
    {
        beginChangeGesture();
        gestureActive = true;
    }
    else
    {
        endChangeGesture();
        gestureActive = false;
    }
}

void AudioParameter::setName(const juce::String& newName)
{
    // info.name is left alone, so getInfo still reports the name given at construction.
    displayName = newName;
}

ParameterInfo AudioParameter::getInfo() const
{
    return info;
}

int ToggleAudioParameter::getNumSteps() const
{
    return 2;
}

bool ToggleAudioParameter::isDiscrete() const
{
    // makeToggleParameterInfo leaves the descriptor's discrete flag false, so the answer is fixed
    // here.
    return true;
}

juce::String ToggleAudioParameter::getText(float v, int) const
{
    return v > 0.5f ? "On" : "Off";
}

float ToggleAudioParameter::getValueForText(const juce::String& text) const
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase("on"))
        return 1.0f;
    if (t.equalsIgnoreCase("off"))
        return 0.0f;
    return AudioParameter::getValueForText(text);
}

AudioParameter* makeAudioParameter(const ParameterInfo& info)
{
    // The descriptor is copied, and the caller must take ownership of the new object.
    return new AudioParameter(ParameterInfo(info));
}

ToggleAudioParameter* makeToggleAudioParameter(const ParameterInfo& info)
{
    return new ToggleAudioParameter(ParameterInfo(info));
}
} // namespace QLN
