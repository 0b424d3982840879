#pragma once

#include "ui/look/Logos.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{

class ControlPlugin;

/** The control plug-in's editor. Its interface is the web page that the shell's UI server serves for this
    instance; the editor shows the page's address and opens it in the system's browser (the page is the
    same one an embedded web view would show). */
class ControlEditor : public juce::AudioProcessorEditor
{
  public:
    explicit ControlEditor(ControlPlugin& processor);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** "http://127.0.0.1:<port>/controller/index.html?idx=<instance index>". */
    static juce::String pageAddress(int port, int instanceIndex);

    /** Hands the page's address to xdg-open as an argument of its own. False when it could not start. */
    bool openPage();

    const juce::String address;
    ControlLogo logo;
    juce::Label addressLabel;
    juce::TextButton openButton{"Open the control page"};
};

} // namespace QLN::Audio
