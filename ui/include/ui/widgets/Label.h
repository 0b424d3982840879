#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// The suite's plain text label: "Arial" 13, white, no border.
class Label : public juce::Label
{
  public:
    Label(const juce::String& name = {}, const juce::String& text = {});
};

// Secondary text: "Arial" 12 in the secondary text colour; edited over several lines.
class InfoLabel : public juce::Label
{
  public:
    InfoLabel(const juce::String& name = {}, const juce::String& text = {});

  protected:
    juce::TextEditor* createEditorComponent() override;
};
} // namespace QLN
