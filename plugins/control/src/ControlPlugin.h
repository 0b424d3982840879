#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "network/osc/OscSource.h"
#include "network/osc/Zeroconf.h"
#include "platform/Snapshot.h"
#include "plugincommon/PluginProcessor.h"
#include "plugincommon/ProcessingLock.h"
#include "plugincommon/SingleInstance.h"
#include "plugincommon/UiPropertyBridge.h"
#include "pluginshell/PluginShellClient.h"
#include "renderer/AmbiAnalysis.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiTransformation.h"
#include "renderer/Physics.h"
#include "ui/parameters/AudioParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QLN::Audio
{

/** The control plug-in, once per process on the ambisonic master: binaural monitoring of the second- or
    third-order ambiX mix, the DAW transport published to the shell and as OSC to subscribers of
    "/qln/transport" (advertised by DNS-SD as the clock service), the listener orientation carried between
    its parameters and the shell, and the global room of the shell's physics.

    Threads: processBlock on the audio thread; the 60 Hz timer, the state and prepareToPlay on the message
    thread; the shell's data callback on whichever thread initialises the shell. The processing lock keeps
    processBlock out while the engine objects or the physics are swapped. */
class ControlPlugin : private InstanceRelease, public PluginProcessor, public juce::Timer
{
  public:
    ControlPlugin();
    ~ControlPlugin() override;

    /** The process's claim on the one live control plug-in. */
    static InstancePointer instancePointer;

    static constexpr int kTransportPort = 6100;
    static constexpr int kTimerHz = 60;

    const juce::String getName() const override { return "Ombra Control (ambiX)"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** Transport to the shell and to the OSC subscribers, then the listener orientation. */
    void timerCallback() override;

    /** The frames per second of a host frame-rate type; nothing for a type that leaves the rate as it is. */
    static std::optional<float> framesPerSecond(juce::AudioPlayHead::FrameRateType type);

    /** Sends a UI property to the web editor, except from the UI client's thread. */
    void sendToUi(int propertyId, double value);
    /** Where sendToUi goes besides the web editor (for tests). */
    std::function<void(int, double)> uiSender;
    /** The index the UI server gave this instance; 0xFFFF without one. */
    std::uint16_t getUiInstanceIndex() const { return uiBinding ? uiBinding->getInstanceIndex() : 0xFFFF; }
    UiPropertyBridge* getUiBinding() { return uiBinding.get(); }

    /** Properties of the controller kind. */
    static constexpr int kUiPropertyCount = 26;

    /** Applies a renderer order from the UI: 0 second order, 1 third order, anything else is ignored. */
    void setRendererOrderFromUi(double value);

    // Parameters: the nine host parameters in host order, and those the processor holds itself.
    std::vector<AudioParameter*> hostParameters;
    std::unique_ptr<AudioParameter> focusAzimuth, focusElevation, focusSize;
    std::unique_ptr<ToggleAudioParameter> mixFocus, followHead, sendTimecode, rpyFromVideo, decodeBinaural;

    enum HostParameter
    {
        RoomHeight,
        RoomLength,
        RoomWidth,
        RoomAmp,
        RoomHF,
        ListenerRoll,
        ListenerPitch,
        ListenerYaw,
        FocusLevel,
        NumHostParameters
    };

    int getRendererOrder() const { return rendererOrder.load(); }
    int getAmbisonicChannels() const { return ambisonicChannels; }
    float getFrameRate() const { return frameRate; }
    QLQuat getListenerQuat() const { return listenerQuat.load(); }
    std::uint16_t getTransportPort() const { return transportSource->getPort(); }
    /** Frames; set from the web editor's thread and read by the timer. */
    std::atomic<double> frameOffset{0.0};

    /** How often the room was handed to the physics (it is handed over only when it changed). */
    int getRoomUpdates() const { return roomUpdates; }

  private:
    void onCoreUpdated(PluginShellClient::Data&& data);
    void updateRoom();
    void updateFocus();
    void publishTransport();
    void followOrientation();
    juce::String stateKey(const AudioParameter& parameter) const;

    std::atomic<int> rendererOrder{1}; ///< 1: binaural from second order, 2: from third order
    Snapshot<QLQuat> listenerQuat{QLQuat{0.0f, 0.0f, 0.0f, 1.0f}};
    float frameRate = 25.0f;
    int ambisonicChannels = 0;
    const int roomId = 1;

    std::unique_ptr<AmbiBinauralRenderer> ambiBinauralRenderer;
    std::unique_ptr<AmbiTransformation> ambiTransformation;
    std::unique_ptr<AmbiAnalysis> ambiAnalysis;
    bool hasSecondOrder = false;
    bool hasThirdOrder = false;
    std::shared_ptr<Physics> physics;
    std::unique_ptr<QLN::AudioBuffer<float>> binauralBuffer;
    std::unique_ptr<QLN::AudioBuffer<float>> ambiBuffer;

    float sampleRate = 0.0f;
    std::atomic<int> maxBufferSize{0};
    int preparedBufferSize = 0; ///< the block size the engine objects and buffers were made for
    int lastInputChannels = -1;
    int lastOutputChannels = -1;
    ProcessingLock processingLock;

    // The room as last handed to the physics, to hand it over only when something changed.
    Physics* roomPhysics = nullptr;
    std::array<float, 5> roomValues{};
    int roomUpdates = 0;

    std::unique_ptr<OscSource> transportSource;
    std::array<char, 1536> transportBuffer{};
    std::unique_ptr<Zeroconf::RegisterServiceRef> clockServiceRef;
    std::unique_ptr<PluginShellClient> shellClient;
    std::vector<float> rmsValues;
    int numRmsPoints = 0;
    std::unique_ptr<UiPropertyBridge> uiBinding;
};

} // namespace QLN::Audio
