/*
 * Returns the addresses of the constants as another source file sees them, so tests can compare
 * the copies.
 */
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace SecondUnit
{
const juce::Colour* headerHighlight();
const std::array<juce::Colour, 7>* seriesColours();
const juce::String* degree();
const std::vector<std::pair<int, juce::String>>* formatNames();
const juce::String* ffmpegCancelled();
} // namespace SecondUnit
