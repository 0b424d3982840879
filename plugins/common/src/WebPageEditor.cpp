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
    statusLabel.setJustificationType(juce::Justification::centred);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(230, 120, 90));
    statusLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(addressLabel);
    addAndMakeVisible(openButton);
    addAndMakeVisible(statusLabel);
}

juce::String WebPageEditor::pageAddress(int port, const juce::String& page, int instanceIndex)
{
    return "http://127.0.0.1:" + juce::String(port) + "/" + page +
           "/index.html?idx=" + juce::String(instanceIndex);
}

bool WebPageEditor::openPage()
{
    statusLabel.setText({}, juce::dontSendNotification);
    opening = std::make_unique<QLN::PageOpening>(address);
    if (opening->poll() == QLN::PageOpening::State::failed)
    {
        showFailure();
        return false;
    }
    startTimer(100);
    return true;
}

void WebPageEditor::timerCallback()
{
    const auto state = opening ? opening->poll() : QLN::PageOpening::State::opened;
    if (state == QLN::PageOpening::State::running)
        return; // xdg-open may wait for the browser it started: only its failure is shown
    stopTimer();
    if (state == QLN::PageOpening::State::failed)
        showFailure();
    opening.reset();
}

void WebPageEditor::showFailure()
{
    const int status = opening ? opening->exitStatus() : -1;
    statusLabel.setText(juce::String(noBrowserText) +
                            (status == 127 ? " (xdg-open was not found.)"
                                           : " (xdg-open ended with status " + juce::String(status) + ".)"),
                        juce::dontSendNotification);
}

void WebPageEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void WebPageEditor::layOutAddress()
{
    addressLabel.setBounds(15, 60, getWidth() - 30, 40);
    openButton.setBounds(getWidth() / 2 - 100, 110, 200, 30);
    statusLabel.setBounds(15, 150, getWidth() - 30, 60);
}

} // namespace QLN::UI
