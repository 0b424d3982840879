#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Label.h"
#include "ui/widgets/UiObject.h"

namespace QLN
{
class ToggleAudioParameter;

// A labelled on/off switch. It binds only to on/off parameters.
class ToggleButton : public juce::Component, public juce::Button::Listener, public UiObject
{
  public:
    explicit ToggleButton(const juce::String& name = {});
    ~ToggleButton() override;

    void setLabelText(const juce::String& text);
    void setLabelFont(const juce::Font& font);
    void setToggleState(bool on, juce::NotificationType notification);
    bool getToggleState() const;
    // Label width as a share of the width; -1 keeps the fixed width of 110.
    void setLabelWidthProportion(float proportion);

    void setParameterInfo(const ParameterInfo& info) override;
    double getNormalisedValue() override;
    void attachParameter(AudioParameter* parameter) override;
    void updateFromParameter() override;
    int getParameterIndex() override;

    void resized() override;

    juce::ToggleButton& getButton() { return button; }
    Label& getLabel() { return label; }

  private:
    void buttonClicked(juce::Button*) override;

    juce::ToggleButton button;
    Label label;
    ToggleAudioParameter* parameter = nullptr;
    float labelWidthProportion = -1.0f;
};
} // namespace QLN
