#pragma once

// A VST3 host for tests: one plug-in instance from a bundle, driven block by block on the calling thread.

#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

namespace QLN
{
class Vst3TestHost
{
  public:
    struct Parameter
    {
        int index;
        juce::String name;
        juce::String label;
        float value;        // normalised
        float defaultValue; // normalised
        juce::String text;  // the value as the plug-in writes it
        int numSteps;
        bool discrete;
        bool automatable;
    };

    Vst3TestHost();
    ~Vst3TestHost();

    // Loads the first plug-in of the bundle (a relative path is taken from the working folder).
    bool load(const juce::String& bundlePath, double sampleRate, int blockSize, juce::String& error);
    // Sets the main buses to `inputs` and `outputs` channels and prepares for playback.
    bool prepare(double sampleRate, int blockSize, int inputs, int outputs);
    // One block through the plug-in, in place; the buffer has max(inputs, outputs) channels.
    void process(juce::AudioBuffer<float>& buffer);
    std::vector<Parameter> parameters() const;
    // The parameter whose name is `name`, or null.
    juce::AudioProcessorParameter* parameter(const juce::String& name) const;
    juce::MemoryBlock saveState();
    void restoreState(const juce::MemoryBlock& state);
    void release();

    juce::AudioPluginInstance* instance() const { return plugin.get(); }
    const juce::PluginDescription& description() const { return type; }

  private:
    juce::VST3PluginFormat format;
    juce::PluginDescription type;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
    bool prepared = false;
};
} // namespace QLN
