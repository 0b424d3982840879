/*
 * Configures several widgets in one call, from shared slider settings or from one descriptor per
 * widget.
 */
#include "ui/widgets/WidgetHelpers.h"

void setSliderRanges(std::vector<QLN::Slider*> sliders, double minimum, double maximum, double defaultValue,
                     const juce::String& suffix, int decimalPlaces)
{
    for (auto* slider : sliders)
    {
        slider->setRange(minimum, maximum, defaultValue);
        slider->setTextValueSuffix(suffix);
        slider->setDecimalPlaces(decimalPlaces);
        // The detour makes a slider already at defaultValue change, so its text is rebuilt with
        // the new decimals.
        slider->setValue(maximum, juce::dontSendNotification);
        slider->setValue(defaultValue, juce::dontSendNotification);
    }
}

void applyParameterInfos(std::vector<std::pair<QLN::UiObject*, QLN::ParameterInfo>> pairs)
{
    for (auto& pair : pairs)
        pair.first->setParameterInfo(pair.second);
}
