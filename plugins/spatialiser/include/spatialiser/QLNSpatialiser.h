#pragma once

// The spatialiser plug-in's audio processor: up to seven mono sources, or an ambisonic input, rendered into
// second- or third-order ambiX through the engine objects of the process's plug-in shell.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/AudioBuffer.h"
#include "plugincommon/Client.h"
#include "plugincommon/PluginProcessor.h"
#include "plugincommon/ProcessingLock.h"
#include "plugincommon/SentValues.h"
#include "pluginshell/PluginShellClient.h"
#include "renderer/AmbiTransformation.h"
#include "spatialiser/InputType.h"
#include "spatialiser/SourceParameters.h"
#include "ui/parameters/AudioParameter.h"

namespace QLN
{
class SharedGlRenderer;

namespace Audio
{
class QLNSpatialiser : public PluginProcessor
{
  public:
    static constexpr int numSources = 7;
    static constexpr int numHostParameters = 133;
    // The UI property of the input type; the sources' positions use 5 to 25.
    static constexpr std::uint16_t inputTypeProperty = 26;

    /** Makes the plug-in's own editor for a processor. The bundle's entry point hands it over; without one
        the processor shows JUCE's generic editor. */
    using EditorFactory = std::function<juce::AudioProcessorEditor*(QLNSpatialiser&)>;

    explicit QLNSpatialiser(EditorFactory editorFactory = {});
    ~QLNSpatialiser() override;

    const juce::String getName() const override;
    juce::AudioProcessorEditor* createEditor() override;
    const juce::String getProgramName(int) override { return {}; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void prepareToPlay(double sampleRate, int blockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;

    SourceParameters* getSource(int i) const { return sources[(size_t)i].get(); }
    int getNumSources() const { return (int)sources.size(); }
    int getInputType() const { return inputType.load(); }
    void setInputType(int type);
    juce::String getInstanceName() const;
    void setInstanceName(const char* name);
    void changeInstanceName(const juce::String& name);
    // No AAX here: these are always false.
    bool mainInputIsFirstOrder() const { return false; }
    bool mainInputIsSecondOrder() const { return false; }
    bool mainInputIsThirdOrder() const { return false; }
    // Puts each source of the input type at its default direction: the azimuth below, elevation 0, 1 m.
    void arrangeSources();
    // The default azimuths (degrees) of the sources of an input type; empty for ambisonic or unknown types.
    static const std::vector<float>& arrangedAzimuths(int type);
    void updateAmbiTransformation();

    // The index the UI server gave this instance; -1 without one.
    int getUiIndex() const { return uiIndex.load(); }
    // True once a rebuild succeeded and nothing has invalidated it.
    bool isReady() const { return ready.load(); }

    QLN::AudioParameter* ambiRotationPitch = nullptr;
    QLN::AudioParameter* ambiRotationRoll = nullptr;
    QLN::AudioParameter* ambiRotationYaw = nullptr;
    QLN::AudioParameter* ambiEnvelopment = nullptr;

    // View state of the editor; not rendered.
    std::atomic<float> mapSize{10.0f};
    std::atomic<bool> equirectGridVisible{true};
    std::atomic<bool> panner2dGridVisible{true};
    std::atomic<bool> panner3dVisible{false};
    std::atomic<int> panner3dRotationDeg{0};
    std::atomic<int> selectedSource{0};

  private:
    void onCoreUpdated(QLN::PluginShellClient::Data&& data);
    void handleUiMessage(QLN::UI::Message* message);
    void applyUiMessage(const QLN::UI::Message& message);
    void registerWithUiServer();
    void startVideoRenderer();
    void sendParameterToUi(QLN::AudioParameter* parameter, double value);
    void sendInputTypeToUi();
    void restoreState(const juce::XmlElement& element);
    QLN::AmbiTransformation* transformationFor(int type) const;
    void renderTransformation(QLN::AmbiTransformation* transform, juce::AudioBuffer<float>& buffer,
                              int channels, int numSamples);
    void deinterleave(juce::AudioBuffer<float>& buffer, int numSamples);
    void passThrough(juce::AudioBuffer<float>& buffer);

    const EditorFactory editorFactory;
    const juce::Identifier stateTag{"QLN_Tessaura_SPAT"}, mapSizeKey{"MapSize"}, inputTypeKey{"InputType"},
        equirectGridKey{"EquirectGridVisible"}, panner2dGridKey{"Panner2dGridVisible"},
        panner3dVisibleKey{"Panner3dVisible"}, panner3dRotationKey{"panner3dRotationDeg"},
        instanceNameKey{"spatialiserInstanceName"};

    std::vector<std::unique_ptr<SourceParameters>> sources;
    std::vector<QLN::AudioParameter*> allParameters; // host order

    int maxBufferSize = 0;
    float sampleRate = 0.0f;
    int numAmbiChannels = 0;
    int outputFormat = -1;
    int lastNumInputs = 0;
    int lastNumOutputs = 0;
    mutable juce::CriticalSection nameLock; // the name is changed and read on the message and loop threads
    juce::String instanceName{"name"};
    std::vector<float> mixBuffer;
    std::vector<float> stereoBuffer;
    std::unique_ptr<QLN::AudioBuffer<float>> transformBuffer;
    std::unique_ptr<QLN::AmbiTransformation> fumaTransform, ambix1Transform, ambix2Transform, ambix3Transform;
    std::atomic<bool> ready{false};
    ProcessingLock processingLock;
    std::atomic<bool> inputTypeDetected{false};
    int channelSelect = 0;
    std::atomic<int> inputType{0};
    std::shared_ptr<QLN::SharedData> sharedData;
    std::shared_ptr<QLN::Physics> physics;
    std::unique_ptr<QLN::PluginShellClient> shellClient;
    QLN::UI::Client::Callbacks uiCallbacks;
    std::unique_ptr<QLN::UI::IClient> uiClient;
    // Per UI property, the values sent whose copies the server has still to send back.
    std::unique_ptr<QLN::UI::SentValues[]> uiSentValues;
    std::size_t uiSentValueCount = 0;
    std::atomic<int> uiIndex{-1};
    std::atomic<std::thread::id> uiThreadId{};
    std::atomic<bool> uiValuesReceived{false};
    // The client, for the loop thread, which must not read `uiClient` while the destructor resets it.
    std::atomic<QLN::UI::IClient*> uiLink{nullptr};
    std::atomic<bool> uiRegisterWanted{false}; // the constructor reached the registration
    std::atomic<bool> uiRegisterSent{false};   // the name and the request went, once
    std::atomic<bool> constructing{true};
    std::shared_ptr<QLN::SharedGlRenderer> videoRenderer;
    // Cleared by the destructor; messages posted to the message thread check it there.
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QLNSpatialiser)
};
} // namespace Audio
} // namespace QLN
