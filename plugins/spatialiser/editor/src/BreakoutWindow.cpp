/*
 * Provides the desktop window that holds a breakout view, and registers the functions with which
 * the shared renderer creates both view and window. The window does not close itself; it reports
 * the request through its callback.
 */
#include "editor/BreakoutWindow.h"

#include "editor/BreakoutView.h"
#include "video/SharedGlRenderer.h"

namespace QLN
{
BreakoutWindow::BreakoutWindow(std::function<void(BreakoutWindow*)> close)
    : juce::DocumentWindow("Ombra Player", juce::Colours::black, juce::DocumentWindow::allButtons, true),
      onClose(std::move(close))
{
    setTopLeftPosition(50, 50);
    setResizable(true, true);
    setUsingNativeTitleBar(true);
    setWantsKeyboardFocus(true);
    setConstrainer(&constrainer);
    setAlwaysOnTop(true);
    toFront(false);
}

BreakoutWindow::~BreakoutWindow()
{
    setVisible(false);
    clearContentComponent();
    // The constrainer is a member and is destroyed before the base class, which must not keep a
    // pointer to it.
    setConstrainer(nullptr);
    removeFromDesktop();
}

void BreakoutWindow::closeButtonPressed()
{
    if (onClose)
        onClose(this);
}

bool BreakoutWindow::keyPressed(const juce::KeyPress& key)
{
    // The content gets each key first; the window's own handling sees only what it declines.
    if (auto* content = getContentComponent(); content != nullptr && content->keyPressed(key))
        return true;
    return juce::DocumentWindow::keyPressed(key);
}

void installBreakoutFactories()
{
    // The renderer's close function takes no argument, so a small lambda drops the window pointer.
    SharedGlRenderer::setBreakoutViewFactory(
        [] { return std::make_unique<BreakoutView>(); },
        [](std::function<void()> close) -> std::unique_ptr<juce::DocumentWindow>
        { return std::make_unique<BreakoutWindow>([close](BreakoutWindow*) { close(); }); });
}
} // namespace QLN
