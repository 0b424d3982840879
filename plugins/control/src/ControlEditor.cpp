#include "ControlEditor.h"

#include "ControlPlugin.h"

namespace QLN::Audio
{

ControlEditor::ControlEditor(ControlPlugin& processor)
    : juce::AudioProcessorEditor(processor),
      address(pageAddress(static_cast<int>(PluginShell::get()->getUIServerPort()), processor.getUiInstanceIndex()))
{
    addressLabel.setText(address, juce::dontSendNotification);
    addressLabel.setJustificationType(juce::Justification::centred);
    addressLabel.setColour(juce::Label::textColourId, juce::Colour(110, 109, 110));
    openButton.onClick = [this] { openPage(); };
    addAndMakeVisible(logo);
    addAndMakeVisible(addressLabel);
    addAndMakeVisible(openButton);
    setSize(380, 800);
}

juce::String ControlEditor::pageAddress(int port, int instanceIndex)
{
    return "http://127.0.0.1:" + juce::String(port) + "/controller/index.html?idx=" + juce::String(instanceIndex);
}

bool ControlEditor::openPage()
{
    juce::ChildProcess opener;
    return opener.start(juce::StringArray{"xdg-open", address}, 0);
}

void ControlEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void ControlEditor::resized()
{
    // At most 80 % of the main display's height.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const int limit = static_cast<int>(display->userArea.getHeight() * 0.8);
        if (getHeight() > limit)
        {
            setSize(getWidth(), limit);
            return;
        }
    }
    logo.setBounds(15, 20, getWidth() - 30, 20);
    addressLabel.setBounds(15, 60, getWidth() - 30, 40);
    openButton.setBounds(getWidth() / 2 - 100, 110, 200, 30);
}

} // namespace QLN::Audio
