/*
 * Sizes the converter editor and places its title above the address area that the WebPageEditor
 * base lays out; the page address is built first, as an argument to the base constructor.
 */
#include "ReactUIConverter.h"

namespace QLN::UI
{

ReactUIConverter::ReactUIConverter(juce::AudioProcessor& processor, int uiServerPort, int instanceIndex)
    : WebPageEditor(processor, pageAddress(uiServerPort, instanceIndex), "Open the converter page")
{
    title.setText("CONVERTER", juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(18.0f, juce::Font::bold));
    addAndMakeVisible(title);
    // Comes last because a size change calls resized(), which places the title.
    setSize(370, 630);
}

juce::String ReactUIConverter::pageAddress(int port, int instanceIndex)
{
    return WebPageEditor::pageAddress(port, "converter", instanceIndex);
}

void ReactUIConverter::resized()
{
    title.setBounds(15, 20, getWidth() - 30, 24);
    layOutAddress();
}

} // namespace QLN::UI
