/*
 * Joins a switch and a text label in one row and ties them to an optional on/off parameter. A
 * click is written to the parameter in buttonClicked, while updateFromParameter sets the switch
 * without a notification.
 */
#include "ui/widgets/ToggleButton.h"

#include "ui/parameters/AudioParameter.h"

namespace QLN
{
ToggleButton::ToggleButton(const juce::String& name) : button(name), label(name, {})
{
    button.addListener(this);
    addAndMakeVisible(button);
    addAndMakeVisible(label);
    setSize(360, 15);
}

ToggleButton::~ToggleButton()
{
    button.removeListener(this);
}

void ToggleButton::setLabelText(const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

void ToggleButton::setLabelFont(const juce::Font& font)
{
    label.setFont(font);
}

void ToggleButton::setToggleState(bool on, juce::NotificationType notification)
{
    button.setToggleState(on, notification);
}

bool ToggleButton::getToggleState() const
{
    return button.getToggleState();
}

void ToggleButton::setLabelWidthProportion(float proportion)
{
    labelWidthProportion = proportion;
    // A new proportion does not change the component's size, so JUCE would not lay it out again by
    // itself.
    resized();
}

void ToggleButton::setParameterInfo(const ParameterInfo& info)
{
    label.setText(info.name, juce::dontSendNotification);
    // An exact comparison: a default other than 1.0 starts as off.
    button.setToggleState(info.defaultValue == 1.0, juce::dontSendNotification);
}

double ToggleButton::getNormalisedValue()
{
    return button.getToggleState() ? 1.0 : 0.0;
}

void ToggleButton::attachParameter(AudioParameter* p)
{
    // Only on/off parameters drive a switch.
    parameter = dynamic_cast<ToggleAudioParameter*>(p);
    // The cast also yields null for another kind of parameter, which leaves the widget detached
    // with its old label and state.
    if (parameter != nullptr)
        setParameterInfo(parameter->getInfo());
}

void ToggleButton::updateFromParameter()
{
    if (parameter != nullptr)
        button.setToggleState(parameter->getBoolValue(), juce::dontSendNotification);
}

int ToggleButton::getParameterIndex()
{
    return parameter != nullptr ? parameter->getParameterIndex() : -1;
}

void ToggleButton::resized()
{
    const int h = getHeight();
    // -1 selects the fixed width of 110; a proportion of 0.5 at width 360 gives 180.
    const int labelWidth =
        labelWidthProportion == -1.0f ? 110 : (int)((float)getWidth() * labelWidthProportion);
    label.setBounds(0, 0, labelWidth, h);
    // At height 15 the switch is 22 by 11.
    button.setBounds(label.getRight(), 2, 2 * (h - 4), h - 4);
}

void ToggleButton::buttonClicked(juce::Button*)
{
    if (parameter != nullptr)
        parameter->setBoolValue(button.getToggleState());
}
} // namespace QLN
