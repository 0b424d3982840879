#pragma once

#include "SourceTransport.h"
#include "TransportEventHandler.h"
#include "engine/AudioObject.h"
#include "engine/SpeakersVirtualizer.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QLN
{

/** Plays an interleaved loudspeaker stream through one audio object per channel, each placed at its
    speaker's fixed position (id 7 goes unspatialised to the direct bus). One producer thread enqueues;
    each channel object's callback reads its channel's ring on the audio thread. Transport, volume and
    flush requests travel to the audio thread through a command ring that preBlock runs. */
class SpeakersVirtualizerImpl final : public SpeakersVirtualizer, public TransportEventHandler
{
  public:
    static constexpr int kScratchFrames = 512;
    static constexpr std::uint32_t kDirectSpeakerId = 7;

    /** release gives an object back to the engine's pool; defaultCapacity serves a set-up asking for
        rings of no samples. */
    SpeakersVirtualizerImpl(std::function<void(AudioObject*)> release, std::uint64_t defaultCapacity,
                            const EngineClock& clock, float sampleRate);
    ~SpeakersVirtualizerImpl() override;

    /** The place of a speaker id around the listener; (0, 0, 0) for 7 and unknown ids. */
    static Vector3 speakerPosition(std::uint32_t speakerId) noexcept;

    // TransportControl
    EngineError play() override;
    EngineError playScheduled(float) override { return EngineError::NotSupported; }
    EngineError playWithFade(float) override { return EngineError::NotSupported; }
    EngineError pause() override;
    EngineError pauseScheduled(float) override { return EngineError::NotSupported; }
    EngineError pauseWithFade(float) override { return EngineError::NotSupported; }
    EngineError stop() override;
    EngineError stopScheduled(float) override { return EngineError::NotSupported; }
    EngineError stopWithFade(float) override { return EngineError::NotSupported; }
    PlaybackState getPlaybackState() override { return transport.getPlaybackState(); }

    // SpeakersVirtualizer
    EngineError enqueueData(const std::int16_t* interleaved, std::uint32_t numSamples, int* written,
                            bool endOfStream) override;
    EngineError enqueueData(const float* interleaved, std::uint32_t numSamples, int* written,
                            bool endOfStream) override;
    EngineError setEventCallback(EngineEventCallback fn, void* user) override;
    std::uint64_t getFreeSpaceInQueue() override;
    std::uint64_t getQueueSize() override;
    void flushQueue() override;
    void setEndOfStream(bool value) override { endOfStream.store(value); }
    bool getEndOfStream() override { return endOfStream.load(); }
    std::uint64_t getNumSamplesDequeued() override { return dequeuedCount.load(); }
    void setVolume(float gain, float rampMs, bool finishRunningRamp) override;
    void setVolumeDecibels(float dB, float rampMs, bool finishRunningRamp) override;
    float getVolume() override;
    float getVolumeDecibels() override;

    // TransportEventHandler
    void setEventHandler(AsyncEventHandler* handler) override { transport.setEventHandler(handler); }

    // Engine side
    /** Once, while the virtualizer has no channels: one channel per id with its object. */
    void setUp(const std::vector<std::uint32_t>& speakerIds, std::vector<AudioObject*> objects,
               std::uint64_t capacity);
    /** Audio thread, before the objects render: runs the requests and checks for an underrun. */
    void preBlock(int numSamples) noexcept;
    /** Audio thread, after the objects rendered. */
    void finishBlock() noexcept;
    /** Gives every object back (without its callback) and frees the rings. */
    void releaseChannels();
    /** Back to an empty virtualizer when the engine takes it back. */
    void resetForPool();

    /** Enqueued and not yet read samples of a channel. */
    std::uint64_t getChannelFill(int channel) const noexcept;
    int getNumChannels() const noexcept { return static_cast<int>(channels.size()); }
    AudioObject* getChannelObject(int channel) const noexcept
    {
        return channels[static_cast<std::size_t>(channel)]->object;
    }
    std::uint32_t getSpeakerId(int channel) const noexcept
    {
        return channels[static_cast<std::size_t>(channel)]->speakerId;
    }

  private:
    struct SpeakerChannel
    {
        SpeakersVirtualizerImpl* owner = nullptr;
        AudioObject* object = nullptr;
        std::uint32_t speakerId = 0;
        int index = 0;
        std::vector<float> ring;
        std::uint64_t capacity = 0;
        std::atomic<std::uint64_t> writeCount{0};
        std::atomic<std::uint64_t> readCount{0};
        std::atomic<bool> armed{true};
        std::atomic<std::uint64_t> samplesRead{0};
    };

    enum class CommandKind : std::uint8_t
    {
        Play,
        Pause,
        Stop,
        Volume,
        Flush,
    };
    struct Command
    {
        CommandKind kind = CommandKind::Play;
        float gain = 1.0f;
        float rampMs = 0.0f;
    };
    static constexpr std::uint64_t kCommandCapacity = 1024;

    static int readChannel(float* samples, int numSamples, std::uint64_t numChannels, void* user);
    bool push(const Command& command);
    void runCommand(const Command& command) noexcept;
    void emptyRings() noexcept;
    bool claimProducer() noexcept;
    template <typename Sample>
    EngineError enqueue(const Sample* interleaved, std::uint32_t numSamples, int* written, bool endOfStream,
                        float scale);

    SourceTransport transport;
    std::vector<std::unique_ptr<SpeakerChannel>> channels;
    std::vector<float> scratch;
    std::function<void(AudioObject*)> release;
    std::uint64_t defaultCapacity;
    std::atomic<std::thread::id> producerThread{};
    std::atomic<std::thread::id> audioThread{};
    std::atomic<bool> endOfStream{false};
    std::atomic<std::uint64_t> dequeuedCount{0};

    std::array<Command, kCommandCapacity> commands;
    std::atomic<std::uint64_t> commandWrite{0};
    std::atomic<std::uint64_t> commandRead{0};
    std::mutex producerMutex; // producers of commands among themselves; never the audio thread

    /** The channels are set up: the engine hands the virtualizer to its audio thread before setUp. */
    std::atomic<bool> ready{false};
    /** The audio thread is between preBlock and finishBlock. */
    std::atomic<bool> inBlock{false};
    /** A control thread is resetting what the audio thread owns; the block in progress does nothing. */
    std::atomic<bool> resetting{false};
    std::atomic<bool> blockSkipped{false};
};

} // namespace QLN
