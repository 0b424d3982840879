#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{
class QLNConverter;
}

namespace QLN::UI
{

/** The converter's editor. Its interface is the web page that the shell's UI server serves for this
    instance; the editor shows the page's address and opens it in the system's browser (the page is the
    same one an embedded web view would show). */
class ReactUIConverter : public juce::AudioProcessorEditor
{
  public:
    ReactUIConverter(Audio::QLNConverter& processor, int uiServerPort);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** "http://127.0.0.1:<port>/converter/index.html?idx=<instance index>". */
    static juce::String pageAddress(int port, int instanceIndex);

    /** Hands the page's address to xdg-open as an argument of its own. False when it could not start. */
    bool openPage();

    const juce::String address;
    juce::Label title;
    juce::Label addressLabel;
    juce::TextButton openButton{"Open the converter page"};
};

} // namespace QLN::UI
