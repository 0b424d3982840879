/*
 * Joins a JUCE slider and a text label in one row and ties them to an optional AudioParameter. A
 * user's edit arrives in sliderValueChanged, which writes the parameter first and then tells this
 * widget's own listeners. updateFromParameter goes the other way and moves the slider without a
 * notification, so the two directions do not feed each other. Attaching a parameter loads its
 * descriptor into the slider's range, suffix, decimals, rounding and double-click value.
 */
#include "ui/widgets/Slider.h"

#include <cmath>

#include "ListenerCalls.h"
#include "ui/constants/Palette.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN
{
Slider::SliderInternal::SliderInternal(const juce::String& name) : juce::Slider(name) {}

juce::String Slider::SliderInternal::getTextFromValue(double value)
{
    // With no decimals the value goes through an integer, so 2.6 shows as "3" plus the suffix,
    // with no decimal point.
    if (decimalPlaces <= 0)
        return juce::String((juce::int64)std::llround(value)) + getTextValueSuffix();
    return juce::String(value, decimalPlaces) + getTextValueSuffix();
}

// JUCE calls this for values that come from the user, such as a drag. Values given to setValue in
// code are not rounded here.
double Slider::SliderInternal::snapValue(double attemptedValue, DragMode)
{
    // std::round rounds halves away from zero.
    return rounding ? std::round(attemptedValue) : attemptedValue;
}

Slider::Slider(const juce::String& name) : slider(name), label(name, name)
{
    slider.setColour(juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colours::lightgrey);
    slider.setColour(juce::Slider::textBoxTextColourId, Palette::accentBlue);
    slider.setColour(juce::Slider::trackColourId, Palette::accentBlue);
    slider.setDoubleClickReturnValue(true, 0.0);
    slider.addListener(this);
    addAndMakeVisible(slider);
    addAndMakeVisible(label);
    setSize(380, 12);
}

Slider::~Slider()
{
    slider.removeListener(this);
}

void Slider::setRange(double minimum, double maximum, double doubleClickDefault)
{
    // An interval of 0.0 leaves the slider continuous; whole numbers come from snapValue instead.
    slider.setRange(minimum, maximum, 0.0);
    slider.setDoubleClickReturnValue(true, doubleClickDefault);
}

void Slider::setDefaultValue(double value, bool applyNow)
{
    slider.setDoubleClickReturnValue(true, value);
    // The notification is asynchronous, so sliderValueChanged, and with it the parameter write,
    // runs after this method has returned.
    if (applyNow)
        slider.setValue(value, juce::sendNotificationAsync);
}

void Slider::resetToDefault()
{
    slider.setValue(slider.getDoubleClickReturnValue(), juce::sendNotificationAsync);
}

double Slider::getValue() const
{
    return slider.getValue();
}

void Slider::setValue(double value, juce::NotificationType notification)
{
    slider.setValue(value, notification);
}

void Slider::setTextValueSuffix(const juce::String& suffix)
{
    slider.setTextValueSuffix(suffix);
}

void Slider::setLabelText(const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

void Slider::setDecimalPlaces(int places)
{
    // Only the number is stored. The text box shows the new places the next time the slider
    // rebuilds its text.
    slider.decimalPlaces = places;
}

void Slider::setRounding(bool shouldRound)
{
    slider.rounding = shouldRound;
}

void Slider::setCentred(bool shouldBeCentred)
{
    centred = shouldBeCentred;
}

bool Slider::isCentred() const
{
    return centred;
}

void Slider::addListener(Listener* listener)
{
    // Null is ignored, and a listener that is added twice is still called once per change.
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void Slider::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void Slider::setParameterInfo(const ParameterInfo& info)
{
    setName(info.name);
    label.setText(info.name, juce::dontSendNotification);
    slider.setTextValueSuffix(info.label);
    setRange(info.minValue, info.maxValue, 0.0);
    // Has to follow setRange, which has just set the double-click value to the 0.0 passed to it.
    slider.setDoubleClickReturnValue(true, info.defaultValue);
    slider.decimalPlaces = info.decimals;
    slider.rounding = info.discrete;
    // Going through the maximum first makes the text box show the default with the new decimals even
    // when the default equals the current value.
    slider.setValue(info.maxValue, juce::dontSendNotification);
    slider.setValue(info.defaultValue, juce::dontSendNotification);
    centred = info.centred;
}

double Slider::getNormalisedValue()
{
    return normaliseInRange(slider.getValue(), slider.getMinimum(), slider.getMaximum());
}

void Slider::attachParameter(AudioParameter* p)
{
    // The pointer is held without ownership, so the parameter must outlive the attachment. Null
    // detaches and leaves range, text and value as they were. Attaching shows the descriptor's
    // default; updateFromParameter brings in the current value.
    parameter = p;
    if (parameter != nullptr)
        setParameterInfo(parameter->getInfo());
}

void Slider::updateFromParameter()
{
    if (parameter != nullptr)
        slider.setValue(parameter->getDenormalisedValue(), juce::dontSendNotification);
}

int Slider::getParameterIndex()
{
    return parameter != nullptr ? parameter->getParameterIndex() : -1;
}

void Slider::resized()
{
    const int h = getHeight();
    label.setBounds(0, 0, 110, h);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 50, h);
    slider.setBounds(110, 0, 200, h);
    // JUCE skips resized() when setBounds does not change the size, so the inner layout is
    // requested directly.
    slider.resized();
}

void Slider::lookAndFeelChanged()
{
    // Passing false keeps JUCE from asking the parent components for the colour.
    const auto accent = findColour(accentColourId, false);
    slider.setColour(juce::Slider::textBoxTextColourId, accent);
    slider.setColour(juce::Slider::trackColourId, accent);
}

void Slider::sliderValueChanged(juce::Slider*)
{
    // Comes before the listeners, so that they find the parameter already updated and no member is
    // touched once one of them may have deleted this object.
    if (parameter != nullptr)
        parameter->setDenormalisedValue((float)slider.getValue(), true);

    // A listener may delete this slider or remove listeners.
    callListenersLastFirst(this, listeners, [this](Listener* l) { l->sliderValueChanged(this); });
}

void Slider::sliderDragStarted(juce::Slider*)
{
    // Opens the gesture that sliderDragEnded closes, so a host can treat the values of one drag as
    // a single edit.
    if (parameter != nullptr && parameter->isAutomatable())
        parameter->setGesture(true);
}

void Slider::sliderDragEnded(juce::Slider*)
{
    if (parameter != nullptr && parameter->isAutomatable())
        parameter->setGesture(false);
}
} // namespace QLN
