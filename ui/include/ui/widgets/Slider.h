#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Label.h"
#include "ui/widgets/UiObject.h"

namespace QLN
{
// A labelled horizontal slider: name on the left, track, value text on the right.
class Slider : public juce::Component, public UiObject, public juce::Slider::Listener
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged(Slider* slider) = 0;
    };

    // The JUCE slider inside: writes its value with a fixed number of decimals and may round.
    class SliderInternal : public juce::Slider
    {
      public:
        explicit SliderInternal(const juce::String& name);
        juce::String getTextFromValue(double value) override;
        double snapValue(double attemptedValue, DragMode dragMode) override;

        int decimalPlaces = 2;
        bool rounding = false;
    };

    explicit Slider(const juce::String& name = {});
    ~Slider() override;

    void setRange(double minimum, double maximum, double doubleClickDefault);
    void setDefaultValue(double value, bool applyNow);
    void resetToDefault();
    double getValue() const;
    void setValue(double value, juce::NotificationType notification);
    void setTextValueSuffix(const juce::String& suffix);
    void setLabelText(const juce::String& text);
    void setDecimalPlaces(int places);
    void setRounding(bool shouldRound);
    void setCentred(bool shouldBeCentred);
    bool isCentred() const;
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void setParameterInfo(const ParameterInfo& info) override;
    double getNormalisedValue() override;
    void attachParameter(AudioParameter* parameter) override;
    void updateFromParameter() override;
    int getParameterIndex() override;

    void resized() override;
    void lookAndFeelChanged() override;

    // The inner JUCE slider and label, for layout checks and drawing.
    SliderInternal& getInternalSlider() { return slider; }
    Label& getLabel() { return label; }

  private:
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    SliderInternal slider;
    Label label;
    AudioParameter* parameter = nullptr;
    juce::Array<Listener*> listeners;
    bool centred = false;
    bool labelShown = true;
};
} // namespace QLN
