#pragma once

// Rendering components and look-and-feel calls into images, and reading pixels back.

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ImageProbe
{
// A w x h ARGB image filled with `background`, then painted by `paint`.
juce::Image render(int w, int h, juce::Colour background, const std::function<void(juce::Graphics&)>& paint);
// The component painted with its children into an image of its size over `background`.
juce::Image snapshot(juce::Component& c, juce::Colour background);
// Pixel colour as (r, g, b, a).
juce::Colour at(const juce::Image& image, int x, int y);
// Number of pixels in the rectangle whose colour is within `tolerance` of `colour` on every channel.
int count(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 0);
// True when some pixel in the area differs from `background` by more than `tolerance`.
bool anyDifferent(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background,
                  int tolerance = 8);
// Columns (x) in the row y whose pixel is within tolerance of `colour`.
juce::Array<int> columnsOf(const juce::Image& image, int y, juce::Colour colour, int tolerance = 0);
} // namespace ImageProbe
