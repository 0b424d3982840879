#pragma once

#include "AssetSourceControls.h"
#include "AudioEngineImpl.h"
#include "ChannelRing.h"
#include "CommandRing.h"
#include "MixObject.h"
#include "dsp/AudioBuffer.h"
#include "engine/AudioFormatDecoder.h"
#include "engine/AudioObject.h"
#include "platform/Snapshot.h"
#include "renderer/SampleRateConverter.h"
#include "renderer/Spatialiser.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QLN
{

/** A mono or stereo source placed in the world. Its audio comes from an asset, decoded by the decoder
    thread (or inline on the audio thread) into a ring that the audio thread reads through a pull-mode
    converter whose ratio sets the playback rate, or from the application's callback. Spatialised, a
    spatialiser renders it into third-order ambisonics for the ambisonic bus; otherwise its two channels
    go to the direct stereo bus.

    Threads: control threads call the operations; the audio thread renders; the decoder thread refills.
    Writers that replace what the audio thread reads (open, setAudioCallback) take the render lock,
    during which the audio thread gives up its block rather than wait. A seek's emptying of the ring and
    of the converter happens on the audio thread, so the converter is never reset under its reader. */
class AudioObjectImpl final : public AssetSourceControls<AudioObject>,
                              public AudioEngineImpl::Listener,
                              public MixObject
{
  public:
    static constexpr int kChunkFrames = 2048;
    static constexpr float kMonoGain = 0.70794576f;

    /** Throws EngineErrorException (-5) when its spatialiser cannot be made. */
    AudioObjectImpl(float engineSampleRate, int blockSize, int queueCapacity, const EngineClock& clock,
                    void* platformAssetSource);
    ~AudioObjectImpl() override;

    // Object3D
    EngineError setPosition(const Vector3& position) override;
    Vector3 getPosition() override;
    using Object3D::setRotation;
    EngineError setRotation(const QLQuat& rotation) override;
    QLQuat getRotation() override;

    // SpatDecoderInterface
    void setFocusEnabled(bool, bool) override {}
    void setFocusShape(float, float) override {}
    void setOffFocusLevelDecibels(float) override {}
    void setFocusWidthDegrees(float) override {}
    void setFocusOrientation(const QLQuat&) override {}
    /** A ramp time that is not a number counts as no ramp. */
    bool setVolume(float gain, float rampMs, bool finishRunningRamp) override;

    // AudioObject
    EngineError setAudioCallback(AudioObjectCallback fn, std::uint64_t numChannels, void* user) override;
    EngineError open(IOStream* stream, bool takeOwnership) override;
    EngineError open(const char* path, AssetDescriptor descriptor) override;
    EngineError open(const char* path) override;
    EngineError close() override;
    EngineError seekToSample(std::uint64_t sample) override;
    double getElapsedMs() override;
    float getAssetDurationMs() override;
    void setSpatialised(bool value) override;
    bool isSpatialised() override;
    void setOptionB(bool value) override { optionB.store(value); }
    EngineError unsupported53(int) override { return EngineError::NotSupported; }
    int getOptionC() override { return 0; }
    bool setLooping(bool value) override;
    void setAttenuationMode(int mode) override;
    int getAttenuationMode() override;
    bool setAttenuationProperties(const AttenuationProperties& properties) override;
    AttenuationProperties getAttenuationProperties() override;
    void setSpatialiserFlag(bool flag) override;
    bool getSpatialiserFlag() override;
    void setDirectivity(DirectivityProperties directivity) override;
    DirectivityProperties getDirectivity() override;
    void setPlaybackRate(float rate) override;
    float getPlaybackRate() override;

    // AudioEngineImpl::Listener
    void onListenerPositionChanged(Vector3 position) override;
    void onListenerRotationChanged(QLQuat rotation) override;
    void onListenerFloatChanged(float objectScale) override;

    // MixObject
    void render(AudioBuffer<float>& bus, int numFrames) override;
    int getBusKind() override;
    void decode() override;

    // Set up by the engine (and setDecoderThread, setDecodeInline)
    /** Back to a fresh object when the engine takes it back (spatialisation, attenuation, directivity,
        rate, aux, filters, callback and rotation stay). */
    void resetForPool();

  private:
    /** The audio thread's view of the source, replaced only under the render lock. */
    struct Source
    {
        AudioObjectCallback callback = nullptr;
        void* user = nullptr;
        int callbackChannels = 0;
        int assetChannels = 0;
    };

    /** An asset is open or a callback is set. */
    bool hasSomethingToPlay() override;
    std::uint64_t playedSincePositionBase() override;
    bool takeWriterLock() noexcept;
    void releaseWriterLock(bool taken) noexcept;
    /** One refill step under the refill mutex; onAudioThread: the caller is the ring's reader too. */
    void refill(bool onAudioThread) noexcept;
    void dropRingAndConverter() noexcept;
    long pull(float** data) noexcept;
    /** Fills workBuffer with the block's source (spatialised, a mono source's first channel only); false
        when nothing is to be mixed. */
    bool produce(int numSamples, bool spatial) noexcept;
    void spatialise(int numSamples) noexcept;
    void mixInto(AudioBuffer<float>& bus, int numSamples, bool spatial) noexcept;

    std::unique_ptr<Spatialiser> spatialiser;
    std::unique_ptr<AudioFormatDecoder> decoder; // under the refill mutex
    int queueCapacity;
    std::atomic<bool> endOfStream{false};
    float engineSampleRate;
    int blockSize;
    std::atomic<int> attenuationMode{0};
    Snapshot<AttenuationProperties> attenuation;
    /** The decoder has moved: the audio thread drops the ring's data and the converter's history, and
        the refill writes nothing until it has. */
    std::atomic<bool> discardPending{false};
    std::unique_ptr<ChannelRing> ring;
    std::atomic<int> numChannels{0};
    std::atomic<std::int64_t> samplesPlayed{0};
    std::vector<float> interleavedBuffer;
    AudioBuffer<float> workBuffer;
    std::vector<float> resamplerInput;
    std::vector<float> chunkBuffer; // under the refill mutex
    void* platformAssetSource;
    const EngineClock& clock;
    Snapshot<Vector3> position{Vector3{0.0f, 0.0f, 1.0f}};
    Snapshot<Vector3> previousPosition{Vector3{0.0f, 0.0f, 1.0f}};
    Snapshot<QLQuat> rotation{QLQuat{0.0f, 0.0f, 0.0f, 1.0f}};
    Snapshot<DirectivityProperties> directivity;
    std::atomic<bool> spatialiserFlag{false};
    Snapshot<Vector3> listenerPosition;
    Snapshot<QLQuat> listenerRotation{QLQuat{0.0f, 0.0f, 0.0f, 1.0f}};
    std::atomic<float> objectScale{1.0f};
    std::atomic<int> renderLock{0};
    std::atomic<int> outputMode{1};
    std::atomic<bool> spatialised{true};
    Source source; // written under the render lock
    std::atomic<bool> callbackSet{false};
    CommandRing<1024> commandRing;
    std::unique_ptr<SampleRateConverter> resampler;
    std::atomic<float> playbackRate{1.0f};
    std::atomic<bool> optionB{false};
    bool starved = false; // audio thread, during one block's pull
};

} // namespace QLN
