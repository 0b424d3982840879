#include "ui/widgets/Label.h"

#include "ui/constants/Palette.h"
#include "ui/services/Settings.h"

namespace QLN
{
Label::Label(const juce::String& name, const juce::String& text) : juce::Label(name, text)
{
    setFont(juce::Font(arialFamily, 13.0f, juce::Font::plain));
    setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textColourId, juce::Colours::white);
    setBorderSize(juce::BorderSize<int>(0));
    setSize(350, 15);
}

InfoLabel::InfoLabel(const juce::String& name, const juce::String& text) : juce::Label(name, text)
{
    setFont(juce::Font(arialFamily, 12.0f, juce::Font::plain));
    setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::textColourId, Palette::secondaryText);
    setSize(350, 15);
}

juce::TextEditor* InfoLabel::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    editor->setMultiLine(true, true);
    return editor;
}
} // namespace QLN
