#include "StereoLoudnessEditor.h"

#include <algorithm>

namespace QLN::Audio
{

const char* const StereoLoudnessEditor::kDescription =
    "This plugin is intentionally blank and should be placed on the \n"
    "master stereo headlocked track. Loudness information from this \n"
    "track will be passed to the 'Ombra Mix Loudness' plugin. \n"
    "Please see the user guide for more details.";

StereoLoudnessEditor::StereoLoudnessEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    description.setText(kDescription, juce::dontSendNotification);
    description.setJustificationType(juce::Justification::left);
    description.setColour(juce::Label::textColourId, juce::Colour(110, 109, 110));
    card.setTitleHidden(true);
    {
        juce::Label title; // handed to the card for its layout only; it leaves the card when it goes
        card.setComponents(&title, {&description});
    }
    addAndMakeVisible(logo);
    addAndMakeVisible(card);
    addAndMakeVisible(footer);
    setSize(410, 200);
}

void StereoLoudnessEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(26, 25, 26));
}

void StereoLoudnessEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    logo.setBounds(15, 20, w - 30, 20);
    card.layOutAt(15, logo.getBottom() + 10, w - 30);
    // With its title gone the card lays out no item and would be too low to show the description: it
    // reaches down to the footer instead.
    card.setSize(card.getWidth(), std::max(card.getHeight(), h - 40 - card.getY()));
    description.setBounds(20, 30, getParentWidth(), 80);
    footer.setBounds(15, h - 40, w - 30, 40);
}

} // namespace QLN::Audio
