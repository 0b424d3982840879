#include "ui/widgets/NumberInput.h"

#include <cmath>

namespace QLN
{
NumberInput::NumberBox::NumberBox() : Label({}, {}) {}

juce::TextEditor* NumberInput::NumberBox::createEditorComponent()
{
    auto* editor = Label::createEditorComponent();
    editor->setInputRestrictions(maxLength, allowedCharacters);
    return editor;
}

NumberInput::NumberInput() : nameLabel({}, {}), unitLabel({}, {})
{
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(numberBox);
    addAndMakeVisible(unitLabel);

    numberBox.setEditable(true, false, false);
    numberBox.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    numberBox.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
    numberBox.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    numberBox.setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    numberBox.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    numberBox.setJustificationType(juce::Justification::centredRight);
    setInputRestrictions(4, "01234567890-");

    numberBox.addListener(this);
    setSize(350, 15);
}

NumberInput::~NumberInput()
{
    numberBox.removeListener(this);
}

void NumberInput::setLabelText(const juce::String& text)
{
    nameLabel.setText(text, juce::dontSendNotification);
}

void NumberInput::setUnitText(const juce::String& text)
{
    unitLabel.setText(text, juce::dontSendNotification);
}

void NumberInput::setInputRestrictions(int maxLength, const juce::String& allowedCharacters)
{
    numberBox.maxLength = maxLength;
    numberBox.allowedCharacters = allowedCharacters;
}

void NumberInput::setText(const juce::String& text, juce::NotificationType notification)
{
    numberBox.setText(text, notification);
}

double NumberInput::getValue() const
{
    return numberBox.getText().getDoubleValue();
}

void NumberInput::setIntegerOnly(bool shouldBeIntegerOnly)
{
    integerOnly = shouldBeIntegerOnly;
}

void NumberInput::setNumberBoxHidden(bool hidden)
{
    numberBox.setVisible(!hidden);
}

void NumberInput::setValueObject(juce::Value* newValue)
{
    value = newValue;
}

void NumberInput::setParameterInfo(const ParameterInfo& info)
{
    nameLabel.setText(info.name, juce::dontSendNotification);
    minimum = info.minValue;
    maximum = info.maxValue;
    decimalPlaces = info.decimals;
    numberBox.setText(juce::String(info.defaultValue, decimalPlaces), juce::dontSendNotification);
}

double NumberInput::getNormalisedValue()
{
    return normaliseInRange(getValue(), minimum, maximum);
}

void NumberInput::attachParameter(AudioParameter*) {}

void NumberInput::updateFromParameter()
{
    if (value == nullptr || numberBox.isBeingEdited())
        return;
    double v = (double)value->getValue();
    if (integerOnly)
        v = std::round(v);
    numberBox.setText(juce::String(v, decimalPlaces), juce::dontSendNotification);
}

int NumberInput::getParameterIndex()
{
    return -1;
}

void NumberInput::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    nameLabel.setBounds(0, 0, 110, h);
    unitLabel.setBounds(110, 0, 110, h);
    numberBox.setBounds(w - 120, 0, 110, h);
}

void NumberInput::labelTextChanged(juce::Label* changed)
{
    if (changed != &numberBox)
        return;
    const auto text = numberBox.getText();
    double v = integerOnly ? (double)text.getIntValue() : text.getDoubleValue();
    v = juce::jmax(minimum, juce::jmin(v, maximum));
    numberBox.setText(juce::String(v, decimalPlaces), juce::dontSendNotification);
    if (value != nullptr)
        *value = v;
}
} // namespace QLN
