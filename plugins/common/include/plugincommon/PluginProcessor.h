#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN::Audio
{

/** What the suite's plug-ins answer alike: one program ("Default"), no MIDI, no tail, an editor, nothing to
    release. */
class PluginProcessor : public juce::AudioProcessor
{
  public:
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
};

} // namespace QLN::Audio
