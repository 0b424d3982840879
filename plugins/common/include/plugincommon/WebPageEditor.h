#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::UI
{

/** The editor of a plug-in whose interface is a web page that the shell's UI server serves for each
    instance: it shows the page's address and opens it in the system's browser (the page is the same one an
    embedded web view would show). A plug-in's editor adds its heading, its size and its layout above the
    address. */
class WebPageEditor : public juce::AudioProcessorEditor
{
  public:
    WebPageEditor(juce::AudioProcessor& processor, const juce::String& address,
                  const juce::String& buttonText);

    /** "http://127.0.0.1:<port>/<page>/index.html?idx=<instance index>", page being the page's folder. */
    static juce::String pageAddress(int port, const juce::String& page, int instanceIndex);

    /** Hands the page's address to xdg-open as an argument of its own. False when it could not start. */
    bool openPage();

    void paint(juce::Graphics& g) override;

    const juce::String address;
    juce::Label addressLabel;
    juce::TextButton openButton;

  protected:
    /** The address and, below it, the button that opens the page, across the editor's width. */
    void layOutAddress();
};

} // namespace QLN::UI
