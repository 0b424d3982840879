#pragma once

#include "AssetSourceControls.h"
#include "AudioEngineImpl.h"
#include "ChannelGainRamp.h"
#include "ChannelRing.h"
#include "MixObject.h"
#include "SpatDecoderQueueImpl.h"
#include "dsp/AudioBuffer.h"
#include "engine/AudioFormatDecoder.h"
#include "engine/SpatDecoderFile.h"
#include "platform/Snapshot.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

/** Plays an asset through two decks, each a format decoder on its own stream feeding a queue decoder.
    One deck is current; a seek that the current deck's buffer cannot serve is done by the other deck,
    which seeks, refills and takes over with a 100 ms crossfade. The decoder thread (or, when asked, the
    audio thread) refills both decks; the audio thread renders both every block and sums them through
    the file's fades, volume and filters into the engine's bus. */
class SpatDecoderFileImpl final : public AssetSourceControls<SpatDecoderFile>,
                                  public AudioEngineImpl::Listener,
                                  public MixObject
{
  public:
    static constexpr int kBusChannels = 31;
    static constexpr int kChunkFrames = 2048;
    static constexpr float kDeckFadeMs = 100.0f;

    SpatDecoderFileImpl(float engineSampleRate, int blockSize, int queueCapacity, int speakerConfiguration,
                        const EngineClock& clock, void* platformAssetSource);
    ~SpatDecoderFileImpl() override;

    // Object3D
    EngineError setPosition(const Vector3& position) override;
    Vector3 getPosition() override;
    using Object3D::setRotation;
    EngineError setRotation(const QLQuat& rotation) override;
    QLQuat getRotation() override;

    // SpatDecoderInterface
    void setFocusEnabled(bool enabled, bool ignoreOrientation) override;
    void setFocusShape(float offFocusLevel, float focusWidthDeg) override;
    void setOffFocusLevelDecibels(float dB) override;
    void setFocusWidthDegrees(float degrees) override;
    void setFocusOrientation(const QLQuat& orientation) override;
    /** The aux settings go to both decks too (they send). */
    EngineError setAuxFlag(bool flag) override;
    EngineError setAuxLevel(float level) override;

    // SpatDecoderFile
    EngineError open(const char* path, AssetDescriptor descriptor, ChannelLayout layout) override;
    EngineError open(IOStream* streams[2], bool takeOwnership, ChannelLayout layout) override;
    EngineError open(const char* path, ChannelLayout layout) override;
    EngineError close() override;
    EngineError seekToSample(std::uint64_t sample) override;
    double getElapsedMs() override;
    float getAssetDurationMs() override;
    void setSyncMode(int mode) override;
    int getSyncMode() override;
    void setExternalClockMs(double ms) override;
    void setSyncIntervalMs(double ms) override;
    double getSyncIntervalMs() override;
    void setSyncToleranceMs(double ms) override;
    double getSyncToleranceMs() override;
    bool setVolumeRamp(float startGain, float targetGain, float rampMs) override;
    void setLooping(bool looping) override;

    // AudioEngineImpl::Listener
    void onListenerPositionChanged(Vector3 position) override;
    void onListenerRotationChanged(QLQuat rotation) override;
    void onListenerFloatChanged(float objectScale) override;

    // MixObject
    void render(AudioBuffer<float>& bus, int numSamples) override;
    int getBusKind() override;
    /** The decoder thread's refill (nothing while the file decodes on the audio thread). */
    void decode() override;

    // TransportEventHandler: the decks post through the same handler.
    void setEventHandler(AsyncEventHandler* handler) override;

    // Set up by the engine (and setDecoderThread, setDecodeInline)
    void setAmbisonicOutput(bool ambisonic) noexcept;
    /** Back to a fresh file when the engine takes it back. */
    void resetForPool();

    /** Seeks the decoders performed (deck swaps), for inspection. */
    std::uint64_t getDeckSwapCount() const noexcept { return deckSwaps.load(); }
    /** Seeks served from the current deck's buffer. */
    std::uint64_t getInBufferSeekCount() const noexcept { return inBufferSeeks.load(); }
    int getCurrentDeck() const noexcept { return currentDeck.load(); }
    /** This file's client of the engine's event handler (what it posts itself goes there). */
    AsyncEventHandler::Client* getEventClient() const noexcept { return transport.getClient(); }
    SpatDecoderQueueImpl& getDeckQueue(int deck) noexcept { return *decks[deck].queue; }

  private:
    struct Deck
    {
        std::unique_ptr<AudioFormatDecoder> decoder;
        ChannelLayout layout = 30;
        std::unique_ptr<SpatDecoderQueueImpl> queue;
    };

    static void deckEvent(int event, void* user);
    void attachDeckCallbacks();
    /** One refill step; the caller holds the refill mutex. */
    void refill();
    bool performDeckSwap();
    void runInBufferSkip(int numSamples) noexcept;
    void playOutTail(AudioBuffer<float>& bus, int numSamples) noexcept;
    void followExternalClock(int numSamples) noexcept;
    std::uint64_t playedSincePositionBase() override;
    /** A stop or the end of the asset also makes the external clock's next value count at once. */
    void returnToStart() override;

    std::atomic<int> currentDeck{0};
    Deck decks[2];
    std::atomic<bool> resyncPending{true};
    std::atomic<double> externalClockMs{-1.0};
    double lastSyncClockMs = -1.0; // audio thread
    std::atomic<int> syncIntervalSamples{6000};
    float engineSampleRate;
    int samplesSinceSync = 0; // audio thread
    std::atomic<double> syncToleranceMs{50.0};
    std::atomic<int> syncMode{0};
    void* platformAssetSource;
    const EngineClock& clock;
    std::atomic<int> ambisonicOutput{1};
    int blockSize;
    int queueCapacity;
    std::atomic<int> inBufferSkipSamples{0};
    std::atomic<bool> inBufferSkipPending{false};
    AudioBuffer<float> mixBuffer;
    std::vector<std::unique_ptr<ChannelRing>> tailRings;
    std::vector<std::unique_ptr<ChannelGainRamp>> tailRamps;
    std::vector<std::unique_ptr<ChannelGainRamp>> fadeInRamps;
    std::atomic<std::uint64_t> decodeAheadPosition{0};
    std::vector<float> transferBuffer; // under the refill mutex
    Snapshot<QLQuat> rotation{QLQuat{}};

    std::atomic<int> renderersInside{0};
    std::atomic<bool> renderBlocked{false};
    std::atomic<std::uint64_t> deckSwaps{0};
    std::atomic<std::uint64_t> inBufferSeeks{0};
};

} // namespace QLN
