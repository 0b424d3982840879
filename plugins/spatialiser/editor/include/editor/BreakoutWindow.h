#pragma once

// The desktop window that shows the breakout view: titled "Ombra Player", black, always on top, resizable
// with a native title bar. Its content belongs to the process's video renderer; the close button only
// reports (the renderer hides the window).

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
class BreakoutWindow : public juce::DocumentWindow
{
  public:
    explicit BreakoutWindow(std::function<void(BreakoutWindow*)> onClose);
    ~BreakoutWindow() override;

    void closeButtonPressed() override;
    // Keys the focused window does not take go to the view, which turns the player with them.
    bool keyPressed(const juce::KeyPress& key) override;

  private:
    std::function<void(BreakoutWindow*)> onClose;
    juce::ComponentBoundsConstrainer constrainer;
};

// Makes the renderer build the spatialiser's breakout view and window (once per process is enough).
void installBreakoutFactories();
} // namespace QLN
