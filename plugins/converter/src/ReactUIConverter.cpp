#include "ReactUIConverter.h"

#include "converter/QLNConverter.h"

namespace QLN::UI
{

ReactUIConverter::ReactUIConverter(Audio::QLNConverter& processor, int uiServerPort)
    : juce::AudioProcessorEditor(processor), address(pageAddress(uiServerPort, processor.getUiInstanceIndex()))
{
    title.setText("CONVERTER", juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(18.0f, juce::Font::bold));
    addressLabel.setText(address, juce::dontSendNotification);
    addressLabel.setJustificationType(juce::Justification::centred);
    addressLabel.setColour(juce::Label::textColourId, juce::Colour(110, 109, 110));
    openButton.onClick = [this] { openPage(); };
    addAndMakeVisible(title);
    addAndMakeVisible(addressLabel);
    addAndMakeVisible(openButton);
    setSize(370, 630);
}

juce::String ReactUIConverter::pageAddress(int port, int instanceIndex)
{
    return "http://127.0.0.1:" + juce::String(port) + "/converter/index.html?idx=" + juce::String(instanceIndex);
}

bool ReactUIConverter::openPage()
{
    juce::ChildProcess opener;
    return opener.start(juce::StringArray{"xdg-open", address}, 0);
}

void ReactUIConverter::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void ReactUIConverter::resized()
{
    title.setBounds(15, 20, getWidth() - 30, 24);
    addressLabel.setBounds(15, 60, getWidth() - 30, 40);
    openButton.setBounds(getWidth() / 2 - 100, 110, 200, 30);
}

} // namespace QLN::UI
