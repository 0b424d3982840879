/*
 * Draws two radio buttons and reports the chosen one as a mode number. JUCE's radio group keeps
 * them exclusive; buttonClicked turns the one now on into a mode and passes it to the listeners.
 * These are held as plain pointers and cannot be taken out, so each must stay valid as long as the
 * buttons can be clicked.
 */
#include "ModeSelectionButtons.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

#include <cmath>

namespace QLN
{

ModeButton::ModeButton(const juce::String& labelText) : juce::ToggleButton(labelText), label(labelText)
{
    setSize(380, 15);
}

void ModeButton::paintButton(juce::Graphics& g, bool, bool)
{
    juce::Font font = makeArialFont();
    if (!isEnabled())
        font.setBold(true);
    g.setFont(font);
    g.setColour(juce::Colours::white);
    const int textWidth = font.getStringWidth(label);
    const int h = getHeight();
    g.drawText(label, 0, 0, textWidth, h, juce::Justification::topLeft, false);
    const float x = static_cast<float>(textWidth + 10);
    g.setColour(Palette::fieldBackground);
    g.fillEllipse(x, 0.0f, static_cast<float>(h), static_cast<float>(h));
    if (getToggleState())
    {
        // For a height of 15 the dot is 4.2 wide and starts 5.4 inside the marker.
        const float inner = 0.28f * static_cast<float>(h);
        g.setColour(Palette::accentBlue);
        g.fillEllipse(x + (static_cast<float>(h) - inner) / 2.0f, (static_cast<float>(h) - inner) / 2.0f,
                      inner, inner);
    }
}

ModeSelectionButtons::ModeSelectionButtons()
{
    for (auto* b : {&standalone, &remote})
    {
        b->setRadioGroupId(1);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    remote.setToggleState(true, juce::dontSendNotification);
    setSize(380, 15);
}

ModeSelectionButtons::~ModeSelectionButtons()
{
    remote.removeListener(this);
    standalone.removeListener(this);
}

void ModeSelectionButtons::addListener(Listener* listener)
{
    listeners.addIfNotAlreadyThere(listener);
}

void ModeSelectionButtons::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // At width 380, remote covers 0 to 209 and standalone 133 to 380; where they overlap, remote
    // lies in front, as it was added last.
    const int right = static_cast<int>(std::lround(0.45 * w));
    const int left = static_cast<int>(std::lround(0.35 * w));
    remote.setBounds(0, 0, w - right, h);
    standalone.setBounds(left, 0, w - left, h);
}

void ModeSelectionButtons::buttonClicked(juce::Button* button)
{
    // The button that the group switches off may report too; only the one now on counts.
    if (!button->getToggleState())
        return;
    const int mode = button == &remote ? remoteMode : standaloneMode;
    // A listener may delete this component or shorten the list while being called, so both are
    // checked before the next call.
    juce::Component::SafePointer<ModeSelectionButtons> alive(this);
    for (int i = listeners.size(); --i >= 0 && alive != nullptr;)
        if (i < listeners.size())
            listeners[i]->modeChanged(mode);
}

} // namespace QLN
