#pragma once

#include <utility>
#include <vector>

#include "ui/parameters/ParameterInfo.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/UiObject.h"

// Gives every slider the same range, double-click default, suffix and decimals, and shows the default.
void setSliderRanges(std::vector<QLN::Slider*> sliders, double minimum, double maximum, double defaultValue,
                     const juce::String& suffix, int decimalPlaces);
// Applies each descriptor to its widget, in order.
void applyParameterInfos(std::vector<std::pair<QLN::UiObject*, QLN::ParameterInfo>> pairs);
