#pragma once

// The converter plug-in's audio processor: an ambisonic track (the 8-channel hybrid format, second- or
// third-order ambiX) rotated by three angles and written out as binaural stereo, first-, second- or
// third-order ambiX or the hybrid format, through the engine objects of the process's plug-in shell.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "plugincommon/PluginProcessor.h"
#include "plugincommon/ProcessingLock.h"
#include "plugincommon/UiPropertyBridge.h"
#include "pluginshell/PluginShellClient.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiRotator.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN::Audio
{
class QLNConverter : public PluginProcessor
{
  public:
    // UI properties of the two settings; host parameter i is property i + 5.
    static constexpr int speakerLayoutProperty = 9;
    static constexpr int inputFormatProperty = 10;
    static constexpr int firstParameterProperty = 5;

    QLNConverter();
    ~QLNConverter() override;

    const juce::String getName() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void prepareToPlay(double sampleRate, int blockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** Stores the layout and tells the interface (property 9), except from the interface's own thread. */
    void setSpeakerLayout(int layout);
    int getSpeakerLayout() const { return speakerLayout.load(); }
    int getInputFormat() const { return inputFormat.load(); }

    /** The handlers of properties 10 and 9: a UI index from the interface, stored without an answer. */
    void setInputFormatFromUi(double uiIndex);
    void setSpeakerLayoutFromUi(double uiIndex);

    static int speakerLayoutUiIndex(int layout);
    static int inputFormatUiIndex(int format);

    /** The binding to the web page: properties 5-8 follow the parameters, 9 and 10 the two settings. */
    UiPropertyBridge* getUiBinding() { return uiBinding.get(); }
    /** The index the shell's UI server gave this instance; 0xFFFF until then. */
    int getUiInstanceIndex() const { return uiBinding->getInstanceIndex(); }
    /** The port of the shell's UI server, which serves the editor's page. */
    int getUiServerPort() { return static_cast<int>(shellClient->getUIServerPort()); }

    /** The rotation last handed to the rotator. */
    QLQuat getRotation() const;
    /** The rate the binaural renderer was built for; 0 before the first successful preparation. */
    int getPreparedSampleRate() const { return preparedSampleRate.load(); }

    AudioParameter* getParameter(int index) const { return parameterList[(size_t)index]; }

  private:
    void onCoreUpdated(PluginShellClient::Data&& data);
    bool rebuild(AmbisonicsFormat sourceFormat);
    void updateRotationAndGain();
    void sendToUi(int id, double value);

    std::vector<AudioParameter*> parameterList;
    const juce::Identifier stateTag{"QLN_CONVERTER"}, speakerLayoutKey{"SPEAKER_LAYOUT"},
        inputFormatKey{"INPUT_FORMAT"};
    std::atomic<int> inputFormat{2};
    std::atomic<int> speakerLayout{1};

    std::unique_ptr<QLN::AudioBuffer<float>> convertedBuffer, rotatedBuffer;
    std::unique_ptr<AmbiBinauralRenderer> binauralRenderer;
    std::unique_ptr<PluginShellClient> shellClient;
    std::unique_ptr<AmbiConverter> inputConverter, layoutConverter;
    std::unique_ptr<AmbiRotator> rotator;
    std::unique_ptr<QLN::AudioBuffer<float>> outputBuffer;

    // From the shell, which any plug-in of the process may reconfigure from its own thread.
    std::atomic<int> maxBufferSize{0};
    std::atomic<int> sampleRate{0};
    bool crossOrder = false;
    ProcessingLock processingLock;
    int lastNumInputs = 0;
    int lastNumOutputs = 0;

    // What the work buffers and the engine objects were last built for; blocks that do not fit them pass.
    std::atomic<bool> ready{false};
    int preparedFormat = 0;
    int preparedChannels = 0;
    int preparedBufferSize = 0;
    std::atomic<int> preparedSampleRate{0};
    std::atomic<float> rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};

    std::unique_ptr<UiPropertyBridge> uiBinding;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QLNConverter)
};
} // namespace QLN::Audio
