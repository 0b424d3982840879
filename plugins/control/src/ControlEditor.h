#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{

class ControlPlugin;

/** The control plug-in's editor: its interface is the web page that the shell's UI server serves. */
class ControlEditor : public juce::AudioProcessorEditor
{
  public:
    explicit ControlEditor(ControlPlugin& processor);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** "http://127.0.0.1:<port>/controller/index.html?idx=<instance index>". */
    static juce::String pageAddress(int port, int instanceIndex);

    const juce::String address;
};

} // namespace QLN::Audio
