#pragma once

#include "plugincommon/PluginProcessor.h"
#include "plugincommon/ProcessingLock.h"
#include "plugincommon/SingleInstance.h"
#include "pluginshell/HeadlockData.h"
#include "pluginshell/PluginShellClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace QLN::Audio
{

/** Sits on the master stereo head-locked track and hands every block of it, unchanged, to the plug-in
    shell's head-locked exchange. One live instance per process; further ones are placeholders. */
class StereoLoudness : private InstanceRelease, public PluginProcessor
{
  public:
    StereoLoudness();
    ~StereoLoudness() override;

    /** The process's claim on the one live instance of this plug-in library. */
    static InstancePointer instancePointer;

    /** Keeps the shell's exchange and maximum buffer size, waiting while a block is processed. */
    void onCoreUpdated(PluginShellClient::Data&& data);

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    /** Copies channels 0 and 1 into the exchange, in slots of at most HeadlockData::kMaxSamples samples
        (a longer block fills as many free slots as it needs; what finds no free slot is dropped). The host
        buffer is never written. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

  private:
    const juce::Identifier stateTag{"QLN_STEREO_LOUDNESS"};
    std::atomic<int> maxBufferSize{0};
    // The exchange and the lock come before the client: registering it may call onCoreUpdated at once.
    std::shared_ptr<HeadlockData> headlockData;
    ProcessingLock processingLock;
    PluginShellClient shellClient;
};

} // namespace QLN::Audio
