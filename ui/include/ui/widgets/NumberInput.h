/*
 * Pairs an editable number field with a name label and a unit label, and connects the number to a
 * juce::Value that the caller hands in. Typed text comes back through the label listener callback.
 * Because it also implements UiObject, code that fills widgets from parameter descriptors can
 * handle it like a slider or a switch.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Label.h"
#include "ui/widgets/UiObject.h"

namespace QLN
{
// A labelled number field with a unit. It binds to a juce::Value, not to a parameter.
class NumberInput : public juce::Component, public UiObject, public juce::Label::Listener
{
  public:
    // The editable field; its editor takes the field's input restrictions.
    class NumberBox : public Label
    {
      public:
        NumberBox();
        int maxLength = 3;
        juce::String allowedCharacters;

      protected:
        // JUCE calls this each time editing starts and takes ownership of the editor it returns.
        juce::TextEditor* createEditorComponent() override;
    };

    NumberInput();
    ~NumberInput() override;

    void setLabelText(const juce::String& text);
    void setUnitText(const juce::String& text);
    void setInputRestrictions(int maxLength, const juce::String& allowedCharacters);
    virtual void setText(const juce::String& text, juce::NotificationType notification);
    double getValue() const;
    void setIntegerOnly(bool integerOnly);
    void setNumberBoxHidden(bool hidden);
    void setValueObject(juce::Value* value);

    void setParameterInfo(const ParameterInfo& info) override;
    double getNormalisedValue() override;
    void attachParameter(AudioParameter* parameter) override;
    void updateFromParameter() override;
    int getParameterIndex() override;

    void resized() override;

    NumberBox& getNumberBox() { return numberBox; }

  private:
    void labelTextChanged(juce::Label* label) override;

    NumberBox numberBox;
    Label nameLabel;
    Label unitLabel;
    // Null until a caller hands in a Value; held as a raw pointer.
    juce::Value* value = nullptr;
    double minimum = 0.0;
    double maximum = 1.0;
    int decimalPlaces = 1;
    bool integerOnly = true;
};
} // namespace QLN
