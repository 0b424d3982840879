/*
 * Hands the base editor the control page's address for one instance, and lays out a logo above it
 * in a window capped to the display.
 */
#include "ControlEditor.h"

namespace QLN::Audio
{

ControlEditor::ControlEditor(juce::AudioProcessor& processor, int uiServerPort, int instanceIndex)
    : UI::WebPageEditor(processor, pageAddress(uiServerPort, instanceIndex), "Open the control page")
{
    addAndMakeVisible(logo);
    setSize(380, 800);
}

juce::String ControlEditor::pageAddress(int port, int instanceIndex)
{
    return UI::WebPageEditor::pageAddress(port, "controller", instanceIndex);
}

void ControlEditor::resized()
{
    // At most 80 % of the main display's height.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const int limit = static_cast<int>(display->userArea.getHeight() * 0.8);
        if (getHeight() > limit)
        {
            // JUCE calls resized again from here, and that call does the layout: with a 900-pixel
            // user area, 800 becomes 720.
            setSize(getWidth(), limit);
            return;
        }
    }
    logo.setBounds(15, 20, getWidth() - 30, 20);
    layOutAddress();
}

} // namespace QLN::Audio
