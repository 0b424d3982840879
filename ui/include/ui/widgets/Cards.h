#pragma once

// Cards group widgets under a title bar and size themselves to their content.

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// A card whose height follows its items, stacked top to bottom. Child 0 is always the title.
class HeightAdaptiveCard : public juce::Component
{
  public:
    HeightAdaptiveCard();

    // Adds the title (component ID "title"; a label or switch gets the title font) and then every item.
    void setComponents(juce::Component* title, std::vector<juce::Component*> items);
    // Moves the card to (x, y), places the title on its bar and the items below it, 15 pixels apart, and
    // takes the height they need.
    void layOutAt(int x, int y, int width);
    void setAccentLineHidden(bool hidden);
    void setTitleHidden(bool hidden);
    bool isAccentLineHidden() const { return accentLineHidden; }
    bool isTitleHidden() const { return titleHidden; }

    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;

    // Height of the title bar.
    static constexpr int titleBarHeight = 38;
    // "Arial" 13 bold, horizontally scaled by 1.01.
    static juce::Font titleFont();

  protected:
    // Background, title bar and accent line.
    void paintCardBase(juce::Graphics& g);

    juce::String titleId{"title"};
    bool accentLineHidden = false;
    bool titleHidden = false;
    juce::Colour accent;
};

// A card whose width follows its items, placed left to right below the title.
class WidthAdaptiveCard : public juce::Component
{
  public:
    WidthAdaptiveCard();

    void setComponents(juce::Component* title, std::vector<juce::Component*> items);
    // Moves the card to (x, y) and places the items side by side, each as high as the card allows.
    void layOut(int x, int y, int height);
    void setAccentLineHidden(bool hidden);
    void setTitleHidden(bool hidden);

    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;

  private:
    bool accentLineHidden = false;
    bool titleHidden = false;
    juce::Colour accent;
};

// The accent colour that the look-and-feel supplies, or `fallback` when it supplies none.
juce::Colour accentColourOf(juce::Component& c, juce::Colour fallback);
// Fills the top row of a widget with its accent colour at 78 % of its alpha.
void paintAccentLine(juce::Graphics& g, int width, juce::Colour accent);
} // namespace QLN
