#pragma once

#include "AudioEngineImpl.h"
#include "ChannelRing.h"
#include "MixObject.h"
#include "SourceTransport.h"
#include "SpatDecoderCommon.h"
#include "TransportEventHandler.h"
#include "dsp/AudioBuffer.h"
#include "engine/FilterBank.h"
#include "engine/SpatDecoderQueue.h"
#include "platform/Snapshot.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiTransformation.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

/** A spatial source fed by its owner: pushed blocks land in one ring per channel (routed by layout), and
    every block the rings are read, gained, filtered and rendered either onto the virtual speakers
    (speaker bus) or rotated and focused into the ambisonic bus, with an optional aux send. */
class SpatDecoderQueueImpl final : public SpatDecoderQueue,
                                   public AudioEngineImpl::Listener,
                                   public MixObject,
                                   public TransportEventHandler
{
  public:
    static constexpr int kNumRings = 18;

    /** Throws CoreNotInitialisedException when a rendering object cannot be made. */
    SpatDecoderQueueImpl(float sampleRate, int blockSize, int queueCapacity, int speakerConfiguration,
                         const EngineClock& clock);
    ~SpatDecoderQueueImpl() override;

    // TransportControl
    EngineError play() override;
    EngineError playScheduled(float timeMs) override;
    /** Starts from silence and rises to unity gain over fadeMs, whatever the earlier volume. */
    EngineError playWithFade(float fadeMs) override;
    EngineError pause() override;
    EngineError pauseScheduled(float timeMs) override;
    EngineError pauseWithFade(float fadeMs) override;
    /** A queue cannot stop: NotSupported. */
    EngineError stop() override;
    EngineError stopScheduled(float timeMs) override;
    EngineError stopWithFade(float fadeMs) override;
    PlaybackState getPlaybackState() override;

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
    bool setVolume(float gain, float rampMs, bool finishRunningRamp) override;
    bool setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp) override;
    float getVolume() override;
    float getVolumeDecibels() override;
    EngineError setEventCallback(EngineEventCallback fn, void* user) override;
    EngineError setAuxFlag(bool flag) override;
    bool getAuxFlag() override;
    EngineError setAuxLevel(float level) override;
    float getAuxLevel() override;
    EngineError enableFilter(int slot, int type) override;
    EngineError disableFilter(int slot) override;
    EngineError setFilterBypass(int slot, bool bypass) override;
    EngineError setFilterParameter(int slot, int param, float value) override;
    float getFilterParameter(int slot, int param) override;
    bool isFilterEnabled(int slot) override;
    bool isFilterBypassed(int slot) override;
    int getFilterType(int slot) override;

    // SpatDecoderQueue
    int getFreeSpaceInQueue(ChannelLayout layout) override;
    int getQueueSize(ChannelLayout layout) override;
    int enqueueData(const std::int16_t* interleaved, int numSamples, ChannelLayout layout) override;
    int enqueueData(const float* interleaved, int numSamples, ChannelLayout layout) override;
    int enqueueSilence(int numSamples, ChannelLayout layout) override;
    void flushQueue() override;
    std::uint64_t getNumSamplesDequeued() override;
    void setEndOfStream(bool endOfStream) override;
    bool getEndOfStream() override;

    // AudioEngineImpl::Listener
    void onListenerPositionChanged(Vector3 position) override;
    void onListenerRotationChanged(QLQuat rotation) override;
    void onListenerFloatChanged(float objectScale) override;

    // MixObject
    void render(AudioBuffer<float>& bus, int numFrames) override;
    int getBusKind() override;

    // TransportEventHandler
    void setEventHandler(AsyncEventHandler* handler) override;

    /** 1: render into the ambisonic bus; 0: onto the virtual speakers. */
    void setAmbisonicOutput(bool ambisonic) noexcept { ambisonicFlag.store(ambisonic ? 1 : 0); }
    /** Back to a fresh queue: paused (event 5 when it changes), its events delivered, focus off, gains 1,
        rings empty, no callback, nothing scheduled. Not while the queue is being rendered. */
    void reset();

    /** Frames every ring of the current family holds (0 before the first push). */
    int getBufferedFrames() const noexcept;
    /** The format family of the last layout pushed (-1 before any). */
    int getFormatFamily() const noexcept { return family.load(); }
    /** Samples held by ring i. */
    int getRingFill(int ring) const noexcept { return rings[static_cast<std::size_t>(ring)]->fill(); }
    /** The sample offset places after ring i's read index (for inspection while nothing reads). */
    float peekRing(int ring, int offset) const noexcept { return rings[static_cast<std::size_t>(ring)]->peek(offset); }
    /** The queue's transport: its gains, state, scheduler and event client. */
    SourceTransport& getTransport() noexcept { return transport; }

  private:
    template <typename T>
    int enqueue(const T* interleaved, int numSamples, ChannelLayout layout, float scale);
    void renderSpeakers(AudioBuffer<float>& bus, int n) noexcept;
    void renderAmbisonic(AudioBuffer<float>& bus, int n) noexcept;
    void updateOrientation() noexcept;

    int blockSize;
    int capacity;
    std::vector<std::unique_ptr<ChannelRing>> rings;
    std::atomic<int> family{-1};
    std::atomic<bool> endOfStream{false};
    std::atomic<std::uint64_t> dequeued{0};
    std::atomic<int> ambisonicFlag{1};
    SourceTransport transport;

    std::atomic<bool> focusEnabled{false};
    std::atomic<bool> ignoreOrientation{true};
    std::atomic<float> offFocusDb{0.0f};
    std::atomic<float> focusWidthDeg{90.0f};
    Snapshot<QLQuat> focusOrientation{QLQuat{}};
    Snapshot<QLQuat> listenerRotation{QLQuat{}};
    Snapshot<QLQuat> objectRotation{QLQuat{}};

    std::atomic<bool> auxFlag{true};
    std::atomic<float> auxLevel{0.0f};
    float previousAuxLevel = 0.0f; // audio thread

    AudioBuffer<float> ringOut;     // A: 18 channels read from the rings
    AudioBuffer<float> converted;   // B: 18 channels
    AudioBuffer<float> transformed; // C: 16 channels

    std::unique_ptr<SpatDecoderCommon> speakers;
    std::unique_ptr<AmbiConverter> hybridToThirdOrder;
    std::unique_ptr<AmbiConverter> secondOrderToHybrid;
    std::unique_ptr<AmbiTransformation> transformation;
    FilterBank filterBank;
};

} // namespace QLN
