#pragma once

// The host parameter of every plug-in of the suite, built from a ParameterInfo, and its on/off variant.

#include <atomic>
#include <cstdint>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/parameters/ParameterInfo.h"

namespace QLN
{
class AudioParameter : public juce::AudioProcessorParameter
{
  public:
    explicit AudioParameter(ParameterInfo&& info);
    ~AudioParameter() override;

    float getValue() const override;
    // Stores v unchanged (non-finite values are refused) and, when callbacks are enabled, calls onChange
    // with the denormalised value of v clamped to 0..1.
    void setValue(float v) override;
    float getDefaultValue() const override;
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;

    double getDenormalisedValue() const;
    // Clamps and normalises; informs the host when automatable, attached and notifyHost or a gesture is open.
    void setDenormalisedValue(float value, bool notifyHost);
    // For values that arrive from a web interface: informs the host without calling onChange when a
    // gesture is open or the parameter is not automatable but attached; otherwise changes silently.
    void setValueSilently(float value);
    void setBoolValue(bool on);
    bool getBoolValue() const;
    // Opens or closes a host change gesture; a non-automatable parameter never opens one.
    void setGesture(bool open);
    void setName(const juce::String& newName);
    ParameterInfo getInfo() const;

    std::function<void(AudioParameter*, double)> onChange = [](AudioParameter*, double) {};
    std::uint16_t uiPropertyId = 0xFFFF;

  protected:
    double normalise(double value) const;
    double denormalise(double normalised) const;

    const ParameterInfo info;
    juce::String displayName;
    std::atomic<double> normalisedValue{0.0};
    std::atomic<bool> gestureActive{false};
    std::atomic<bool> callbackEnabled{true};
};

class ToggleAudioParameter : public AudioParameter
{
  public:
    using AudioParameter::AudioParameter;

    int getNumSteps() const override;
    bool isDiscrete() const override;
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    // Accepts the texts it shows ("On", "Off") besides numbers.
    float getValueForText(const juce::String& text) const override;
};

// New parameters built from a copy of the descriptor; the caller hands them to addParameter.
AudioParameter* makeAudioParameter(const ParameterInfo& info);
ToggleAudioParameter* makeToggleAudioParameter(const ParameterInfo& info);
} // namespace QLN
