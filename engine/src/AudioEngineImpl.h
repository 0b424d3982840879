#pragma once

#include "AuxReverb.h"
#include "ChannelGainRamp.h"
#include "CommandRing.h"
#include "EngineParts.h"
#include "MixObject.h"
#include "SourcePool.h"
#include "dsp/AudioBuffer.h"
#include "engine/AudioAssetManager.h"
#include "engine/AudioEngine.h"
#include "engine/InterleavedBlock.h"
#include "platform/Snapshot.h"
#include "utils/AsyncEventHandler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class PeriodicWorker;

namespace QLN
{

class AmbiBinauralRenderer;
class AudioListener;
class LoudnessMeter;
class SharedData;
class SpeakerArray;

/** The playback engine. Every block is rendered by renderBlock, from the device's callback or from
    the caller of getAudioMix: sources mix into the speaker, ambisonic and direct buses, which are
    rendered to binaural stereo, joined by the head-locked and aux paths and scaled by the master
    gain. Nothing on that path locks or allocates. */
class AudioEngineImpl final : public AudioEngine
{
  public:
    /** What every pooled source hears of the listener, on the caller's thread. */
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void onListenerPositionChanged(Vector3 position) = 0;
        virtual void onListenerRotationChanged(QLQuat rotation) = 0;
        virtual void onListenerFloatChanged(float objectScale) = 0;
    };

    /** Throws what Part of the set-up throws (see QLN_CreateAudioEngine for the codes). */
    AudioEngineImpl(const AudioEngineSettings& settings, EngineParts parts);
    ~AudioEngineImpl() override;

    /** One block of numFrames frames into block (the device's callback and getAudioMix). */
    EngineError renderBlock(InterleavedBlock& block, int numFrames) noexcept;

    // AudioEngine
    EngineError start() override;
    EngineError suspend() override;
    EngineError clearStatus() override;
    int getStatus() override;
    void setListenerRotation(float yawDeg, float pitchDeg, float rollDeg) override;
    void setListenerRotation(const QLQuat& rotation) override;
    void setListenerRotation(const Vector3& forward, const Vector3& up) override;
    void setListenerPosition(const Vector3& position) override;
    Vector3 getListenerPosition() override;
    QLQuat getListenerRotation() override;
    Vector3 getListenerForward() override;
    Vector3 getListenerUp() override;
    void setObjectScale(float scale) override;
    float getObjectScale() override;
    EngineError setVirtualSpeakerPosition(bool enabled, const Vector3& position) override;
    bool isVirtualSpeakerPositionEnabled() override;
    int getBufferSize() override;
    float getSampleRate() override;
    EngineError getAudioMix(float* interleaved, int numSamples, int numChannels) override;
    EngineError setInterleavedMixCallback(void (*fn)(float*, int, int, void*), void* user) override;
    EngineError setMixCallback(void (*fn)(float**, int, int, void*), void* user) override;
    EngineError setAudioInputCallback(void (*fn)(const float*, int, int, void*), void* user) override;
    EngineError createSpatDecoderQueue(SpatDecoderQueue** out) override;
    void destroySpatDecoderQueue(SpatDecoderQueue*& queue) override;
    EngineError createSpeakersVirtualizer(SpeakersVirtualizer** out, const unsigned* speakerIds,
                                          std::uint64_t option) override;
    void destroySpeakersVirtualizer(SpeakersVirtualizer*& virtualizer) override;
    EngineError createSpatDecoderFile(SpatDecoderFile** out, int flags) override;
    void destroySpatDecoderFile(SpatDecoderFile*& file) override;
    EngineError createAudioObject(AudioObject** out, int flags) override;
    void destroyAudioObject(AudioObject*& object) override;
    EngineError setEventCallback(EngineEventCallback fn, void* user) override;
    void setTestTone(bool enable, float frequencyHz, float amplitude) override;
    int getVersionMajor() override { return 1; }
    int getVersionMinor() override { return 7; }
    int getVersionPatch() override { return 0; }
    const char* getVersionHash() override { return "778ae9336065+"; }
    EngineLoudness getLoudness() override;
    void resetLoudness() override;
    void enableLoudness(bool enable) override;
    const EngineClock* getEngineClock() override { return &clock; }
    int getDeviceStatus() override;
    int getNumBuffers() override;
    int getOutputLatencySamples() override;
    float getOutputLatencyMs() override;
    const char* getAudioDeviceName() override;
    EngineError openAudioInput(const char* deviceName) override;
    EngineError stopAudioInput() override;
    AudioAssetManager* getAudioAssetManager() override { return assetManager; }
    bool setMasterVolume(float gain) override;
    float getMasterVolume() override { return masterVolume.load(); }
    bool setMuted(bool muted) override;
    bool isMuted() override { return muted.load(); }
    void getStats(EngineStats* out) override;
    EngineError setAuxStageBypass(bool bypass) override;
    bool getAuxStageBypass() override { return auxBypass.load(); }
    EngineError setAuxStageParameter0(float value) override;
    float getAuxStageParameter0() override;
    EngineError setAuxStageParameter1(float value) override;
    float getAuxStageParameter1() override;
    EngineError setAuxStageParameter2(float value) override;
    float getAuxStageParameter2() override;
    EngineError setAuxStageParameter3(float value) override;
    float getAuxStageParameter3() override;

    /** The engine's event handler, shared with its sources. */
    AsyncEventHandler* getEventHandler() noexcept { return events.get(); }
    /** Blocks in which the binaural renderer ran (renderMode 1). */
    std::uint64_t getBinauralRenderCount() const noexcept { return binauralRenders.load(); }
    bool hasDecoderThread() const noexcept { return decoderThread != nullptr; }

  private:
    struct MixCallbacks
    {
        void (*interleaved)(float*, int, int, void*) = nullptr;
        void (*planar)(float**, int, int, void*) = nullptr;
        void* user = nullptr;
    };
    struct InputCallback
    {
        void (*fn)(const float*, int, int, void*) = nullptr;
        void* user = nullptr;
    };
    struct EventRecord
    {
        EngineEventCallback fn = nullptr;
        void* user = nullptr;
    };

    void setupCore();
    template <typename T>
    std::unique_ptr<SourcePool<T>> makePool(int size, const SourceKind<T>& kind,
                                            const SourceContext& context);
    template <typename T>
    EngineError handOut(SourcePool<T>* pool, const SourceKind<T>& kind, T** out, bool decodeOnAudioThread);
    template <typename T> void giveBack(SourcePool<T>* pool, T*& source);

    void mix(int numFrames) noexcept;
    void applyListener() noexcept;
    void writeTestTone(InterleavedBlock& block) noexcept;
    void decoderStep();
    bool queueMasterGain();
    void notifyRotation(const QLQuat& rotation);
    /** The device's stream ended by itself: the status word takes the code and event 7 is posted. */
    void onDeviceFailure(EngineError code) noexcept;

    // Configuration
    AudioEngineSettings settings;
    EngineParts parts;
    float sampleRate;
    int bufferSize;
    bool noDevice;
    int renderMode = 1;
    int speakerConfiguration = 1;

    // Events come first and go last: sources register with them while the pools are built.
    std::unique_ptr<AsyncEventHandler> events;
    AsyncEventHandler::Client* engineClient = nullptr;
    Snapshot<EventRecord> eventRecord;

    // Rendering engine
    std::unique_ptr<SharedData> sharedData;
    std::unique_ptr<SpeakerArray> speakerArray;
    std::unique_ptr<AudioListener> audioListener;
    std::unique_ptr<AmbiBinauralRenderer> binauralRenderer;

    std::unique_ptr<AudioDevice> device;

    // Buses
    std::unique_ptr<AudioBuffer<float>> outputBus, speakerBus, ambisonicBus, directBus, binauralScratch;

    // Pools and what hears the listener
    std::unique_ptr<SourcePool<SpatDecoderQueue>> queues;
    std::unique_ptr<SourcePool<SpatDecoderFile>> files;
    std::unique_ptr<SourcePool<AudioObject>> objects;
    std::unique_ptr<SourcePool<SpeakersVirtualizer>> virtualizers;
    std::vector<Listener*> listeners;

    // Listener state
    Snapshot<QLQuat> requestedRotation{QLQuat{0.0f, 0.0f, 0.0f, 1.0f}};
    QLQuat lastAppliedRotation{0.0f, 0.0f, 0.0f, 0.0f}; // audio thread only
    Snapshot<QLQuat> appliedRotation{QLQuat{0.0f, 0.0f, 0.0f, 1.0f}};
    Snapshot<Vector3> listenerPosition;
    std::atomic<bool> virtualSpeakerEnabled{false};
    Snapshot<Vector3> virtualSpeakerPosition;
    Vector3 appliedListenerPosition;       // audio thread only
    Vector3 appliedVirtualSpeakerPosition; // audio thread only
    std::atomic<float> objectScale{1.0f};
    std::mutex objectScaleMutex;

    // Callbacks
    Snapshot<MixCallbacks> mixCallbacks;
    Snapshot<InputCallback> inputCallback;

    CommandRing<1024> commands;

    // Render state
    std::atomic<int> renderGuard{0};
    std::atomic<int> silentBlocks{0};
    std::atomic<float> lastBlockMs{0.0f};
    std::atomic<int> status{0}; // 0, or the code of a device that stopped by itself
    std::atomic<std::uint64_t> binauralRenders{0};

    // Master gain
    std::atomic<float> masterVolume{1.0f};
    std::atomic<bool> muted{false};
    std::unique_ptr<ChannelGainRamp> masterRamps[2];

    EngineClock clock{1.0f};

    std::unique_ptr<PeriodicWorker> decoderThread;
    std::atomic<bool> running{false};

    // Loudness: the audio thread marks its use of the meter so that switching off can wait for it.
    std::mutex loudnessMutex;
    std::unique_ptr<LoudnessMeter> meterOwner; // control threads, under loudnessMutex
    std::atomic<LoudnessMeter*> meter{nullptr};
    std::atomic<int> meterInUse{0};

    // Test tone
    std::atomic<bool> toneEnabled{false};
    std::atomic<double> tonePhaseStep{0.0};
    std::atomic<float> toneAmplitude{0.5f};
    std::atomic<bool> toneRestart{false};
    double tonePhase = 0.0; // audio thread only

    std::unique_ptr<AuxReverb> auxReverb;
    std::atomic<bool> auxBypass{true};

    AudioAssetManager* assetManager = nullptr;
    std::unique_ptr<AudioAssetManager> ownAssetManager; // when the settings named none
};

} // namespace QLN
