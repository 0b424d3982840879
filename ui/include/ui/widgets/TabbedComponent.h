#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// Round tabs at the top on a card-coloured strip with the accent line; the contents fill the rest.
class TabbedComponent : public juce::TabbedComponent
{
  public:
    TabbedComponent();

    void resized() override;
    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;

    // The tab strip with its margin, as the last layout computed it.
    juce::Rectangle<int> getBarArea() const { return barArea; }

  private:
    juce::Colour accent;
    juce::Rectangle<int> barArea;
};
} // namespace QLN
