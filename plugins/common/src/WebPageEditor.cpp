/*
 * Shows a plugin editor that holds only a page address and a button which opens that address in
 * the desktop's browser.
 */
#include "plugincommon/WebPageEditor.h"

namespace QLN::UI
{

WebPageEditor::WebPageEditor(juce::AudioProcessor& processor, const juce::String& address_,
                             const juce::String& buttonText)
    : juce::AudioProcessorEditor(processor), address(address_), openButton(buttonText)
{
    addressLabel.setText(address, juce::dontSendNotification);
    addressLabel.setJustificationType(juce::Justification::centred);
    addressLabel.setColour(juce::Label::textColourId, juce::Colour(110, 109, 110));
    openButton.onClick = [this] { openPage(); };
    addAndMakeVisible(addressLabel);
    addAndMakeVisible(openButton);
}

// Port 8080, page "panner" and index 3 give a path and query of /panner/index.html?idx=3. Nothing
// is escaped, so the page name must already be valid in a URL.
juce::String WebPageEditor::pageAddress(int port, const juce::String& page, int instanceIndex)
{
    return "http://127.0.0.1:" + juce::String(port) + "/" + page +
           "/index.html?idx=" + juce::String(instanceIndex);
}

bool WebPageEditor::openPage()
{
    juce::ChildProcess opener;
    // True means the opener was launched, not that a page appeared. Destroying the ChildProcess
    // does not end the opener.
    return opener.start(juce::StringArray{"xdg-open", address}, 0);
}

void WebPageEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void WebPageEditor::layOutAddress()
{
    addressLabel.setBounds(15, 60, getWidth() - 30, 40);
    openButton.setBounds(getWidth() / 2 - 100, 110, 200, 30);
}

} // namespace QLN::UI
