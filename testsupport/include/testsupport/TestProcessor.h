/*
 * Stands in for a plug-in and its host in parameter tests. The processor does nothing with audio,
 * state or programs, so what a test sees comes from the parameters it adds. The recorder, once
 * registered as a listener on a processor, appends each value change and gesture edge to one list,
 * which the test then reads or counts.
 */
#pragma once

// A processor that only owns parameters, and a host-side listener that records what reaches the host.

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

class ParameterOnlyProcessor : public juce::AudioProcessor
{
  public:
    const juce::String getName() const override { return "test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

struct HostRecorder : juce::AudioProcessorListener
{
    struct Event
    {
        char kind; // 'v' value, 'b' gesture begin, 'e' gesture end
        int index;
        float value;
    };
    // In order of arrival and without a lock, so notifications and reads must not overlap on
    // different threads. Nothing here empties it.
    std::vector<Event> events;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        events.push_back({'v', index, value});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        // A gesture carries no value; the 0.0f only fills the field.
        events.push_back({'b', index, 0.0f});
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back({'e', index, 0.0f});
    }
    // After the events b, v, v, e, count('v') is 2 and count('b') is 1.
    int count(char kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
};
