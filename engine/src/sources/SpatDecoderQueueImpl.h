#pragma once

#include "AudioEngineImpl.h"
#include "ChannelRing.h"
#include "MixObject.h"
#include "SourceControls.h"
#include "SourceTransport.h"
#include "SpatDecoderCommon.h"
#include "dsp/AudioBuffer.h"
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
class SpatDecoderQueueImpl final : public SourceControls<SpatDecoderQueue>,
                                   public AudioEngineImpl::Listener,
                                   public MixObject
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
    /** The first channel's target gain: what the transport last applied (a fade's start shows in it). */
    float getVolume() override { return transport.getVolume(); }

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
    float peekRing(int ring, int offset) const noexcept
    {
        return rings[static_cast<std::size_t>(ring)]->peek(offset);
    }
    /** The queue's transport: its gains, state, scheduler and event client. */
    SourceTransport& getTransport() noexcept { return transport; }

  private:
    template <typename T>
    int enqueue(const T* interleaved, int numSamples, ChannelLayout layout, float scale);
    /** Audio thread, holding ringsInUse: n frames of the current family into ringOut; false (and the
        starved event when a ring runs short) when there is nothing to render. */
    bool readRings(int n) noexcept;
    void renderSpeakers(AudioBuffer<float>& bus, int n) noexcept;
    void renderAmbisonic(AudioBuffer<float>& bus, int n) noexcept;
    void updateOrientation() noexcept;

    int blockSize;
    int capacity;
    std::vector<std::unique_ptr<ChannelRing>> rings;
    // Held by the audio thread while it reads the rings and by a flush while it empties them: the audio
    // thread only tries it (a block that finds it taken renders nothing), a flush waits for it.
    std::atomic<bool> ringsInUse{false};
    std::atomic<int> family{-1};
    std::atomic<bool> endOfStream{false};
    std::atomic<std::uint64_t> dequeued{0};
    std::atomic<int> ambisonicFlag{1};

    std::atomic<bool> focusEnabled{false};
    std::atomic<bool> ignoreOrientation{true};
    std::atomic<float> offFocusDb{0.0f};
    std::atomic<float> focusWidthDeg{90.0f};
    Snapshot<QLQuat> focusOrientation{QLQuat{}};
    Snapshot<QLQuat> listenerRotation{QLQuat{}};
    Snapshot<QLQuat> objectRotation{QLQuat{}};

    AudioBuffer<float> ringOut;     // A: 18 channels read from the rings
    AudioBuffer<float> converted;   // B: 18 channels
    AudioBuffer<float> transformed; // C: 16 channels

    std::unique_ptr<SpatDecoderCommon> speakers;
    std::unique_ptr<AmbiConverter> hybridToThirdOrder;
    std::unique_ptr<AmbiConverter> secondOrderToHybrid;
    std::unique_ptr<AmbiTransformation> transformation;
};

} // namespace QLN
