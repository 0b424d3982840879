#pragma once

// Product logos: the product name in white at the right, the suite's mark in logo grey to its left.

#include <juce_gui_basics/juce_gui_basics.h>

// Paints a product name given as JUCE path data, and the suite's mark, into `bounds`.
void paintLogo(juce::Graphics& g, const void* namePathData, int size, juce::Rectangle<float> bounds);

namespace QLN
{
// Path data of the products' names and of the mark.
const juce::MemoryBlock& logoNamePathData(const juce::String& productName);
const juce::MemoryBlock& logoMarkPathData();

class EncoderLogo : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override;
};

class SpatialiserLogo : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override;
};

class OmbraPlayerLogo : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override;
};

class ControlLogo : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override;
};

class StereoLoudnessLogo : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override;
};
} // namespace QLN
