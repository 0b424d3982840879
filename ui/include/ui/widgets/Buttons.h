#pragma once

// Flat icon buttons, the round clear button, action text buttons and the vertical icon toolbar.

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// An icon button on a flat background, with optional grey edge lines.
class ShapeButton : public juce::ShapeButton
{
  public:
    explicit ShapeButton(const juce::String& name);

    void setColours(juce::Colour normal, juce::Colour over, juce::Colour down, juce::Colour disabled,
                    juce::Colour toggledOn, juce::Colour background);
    void setEdgeLines(bool right, bool left);

    void paintButton(juce::Graphics& g, bool over, bool down) override;

  protected:
    bool rightEdgeLine = false;
    bool leftEdgeLine = false;
    juce::Colour background;
    juce::Colour normal, over, down, disabled, toggledOn;
};

// A toolbar icon: white, grey when disabled, in the accent colour when toggled on; it may show another
// shape while on.
class ToolbarButton : public ShapeButton
{
  public:
    explicit ToolbarButton(const juce::String& name);

    void setShapes(const juce::Path& normalShape, const juce::Path& toggledShape);
    void setToggleable(bool toggleable);

    void resized() override;
    void paintButton(juce::Graphics& g, bool over, bool down) override;
    void lookAndFeelChanged() override;

  private:
    juce::Path normalShape, toggledShape;
    const juce::Path* shownShape = nullptr;
};

// A round button with a cross that clears or closes something.
class CancelButton : public juce::Button
{
  public:
    explicit CancelButton(const juce::String& name = {});
    void paintButton(juce::Graphics& g, bool over, bool down) override;
};

// A flat text button in the action colour; the look-and-feel can draw an outline round it.
class ActionTextButton : public juce::TextButton
{
  public:
    ActionTextButton();
    void setOutline(bool shown, juce::Colour colour);
    bool hasOutline() const { return outline; }
    juce::Colour getOutlineColour() const { return outlineColour; }

  private:
    bool outline = false;
    juce::Colour outlineColour{juce::Colours::grey};
};

// Square buttons stacked from the top on a card-coloured strip with the accent line.
class VerticalToolbar : public juce::Component
{
  public:
    VerticalToolbar();
    void setButtons(std::vector<juce::Component*> buttons);

    void resized() override;
    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override;

  private:
    juce::Colour accent;
};
} // namespace QLN
