#pragma once

// Sources and parts for driving the engine in tests: a source that plays a fixed signal through the
// common transport, and a helper that builds an offline engine around them.

#include "AudioEngineImpl.h"
#include "EngineParts.h"
#include "MixObject.h"
#include "SourceTransport.h"
#include "TransportEventHandler.h"

#include <atomic>
#include <functional>
#include <memory>

namespace enginetest
{

/** A source of interface Base: while playing it adds `value` (times its gain ramp) to one channel of
    its bus, or what `signal` writes when that is set. */
template <typename Base>
class TestSource : public Base,
                   public QLN::MixObject,
                   public QLN::TransportEventHandler,
                   public QLN::AudioEngineImpl::Listener
{
  public:
    // The context must hold a clock, since it is dereferenced here and the transport works with
    // it. A new source is paused and adds nothing until it is played. The scratch buffer has room
    // for context.bufferSize frames, so render must not be asked for more.
    TestSource(const QLN::SourceContext& context, int index, int busKind, int channel)
        : transport(*context.clock, context.sampleRate, context.bufferSize, 1, PlaybackStatePaused),
          index(index), kind(busKind), channel(channel), scratch(static_cast<std::size_t>(context.bufferSize))
    {
    }

    // MixObject
    void render(QLN::AudioBuffer<float>& bus, int numFrames) override
    {
        // The transport goes first, so that a state change it makes for this block is seen by the
        // check below.
        transport.dispatch(numFrames);
        // The hook runs on every call, also while the source is silent, and before the state is
        // read. It can therefore act from inside the render call, for instance by stopping the
        // source in the same block.
        if (renderHook)
            renderHook(numFrames);
        // Counts calls, not audible blocks: a paused source counts too.
        ++renders;
        // A silent source leaves the bus as it is, because the bus already holds what others
        // mixed. It also leaves its gain ramp where it stands, so a ramp does not advance while
        // the source is paused.
        if (transport.getPlaybackState() != PlaybackStatePlaying)
            return;
        // The signal gets the frame number within this block, starting again at 0 each time; a
        // signal that runs on across blocks has to keep its own position. Without a signal, value
        // is loaded for each frame, so a change made from another thread can take effect in the
        // middle of a block.
        for (int i = 0; i < numFrames; ++i)
            scratch[static_cast<std::size_t>(i)] = signal ? signal(i) : value.load();
        // The gain is applied in the scratch buffer, before mixing; applied to the bus it would
        // scale the other sources as well.
        transport.gain(0).apply(scratch.data(), numFrames);
        // The channel is used as given, so it must be one that the bus has.
        float* out = bus.channels[channel];
        for (int i = 0; i < numFrames; ++i)
            out[i] += scratch[static_cast<std::size_t>(i)];
    }
    int getBusKind() override { return kind; }
    // Only counted: the samples are made in render, which does not depend on a decode call having
    // come before.
    void decode() override { ++decodes; }

    // TransportEventHandler
    void setEventHandler(QLN::AsyncEventHandler* handler) override { transport.setEventHandler(handler); }

    // Listener
    void onListenerPositionChanged(QLN::Vector3) override { ++positionNotes; }
    // Each kind of listener change has its own counter and the value is ignored, so a test can
    // tell which notes arrived and how often, but not what they carried.
    void onListenerRotationChanged(QLN::QLQuat) override { ++rotationNotes; }
    void onListenerFloatChanged(float) override { ++scaleNotes; }

    // TransportControl
    QLN::EngineError play() override { return transport.play(); }
    QLN::EngineError playScheduled(float ms) override { return transport.playScheduled(ms); }
    // Playing and stopping with a fade are refused, while pausing with a fade goes to the
    // transport.
    QLN::EngineError playWithFade(float) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError pause() override { return transport.pause(); }
    QLN::EngineError pauseScheduled(float ms) override { return transport.pauseScheduled(ms); }
    QLN::EngineError pauseWithFade(float ms) override { return transport.pauseWithFade(ms); }
    QLN::EngineError stop() override { return transport.stop(); }
    QLN::EngineError stopScheduled(float ms) override { return transport.stopScheduled(ms); }
    QLN::EngineError stopWithFade(float) override { return QLN::EngineError::NotSupported; }
    PlaybackState getPlaybackState() override { return transport.getPlaybackState(); }

    // Object3D
    QLN::EngineError setPosition(const QLN::Vector3&) override { return QLN::EngineError::Success; }
    // Positions and rotations are accepted but not kept, so the getters return default values
    // whatever was set.
    QLN::Vector3 getPosition() override { return {}; }
    using QLN::Object3D::setRotation;
    // This override would hide the other setRotation overloads of Object3D; the using declaration
    // above keeps them callable.
    QLN::EngineError setRotation(const QLN::QLQuat&) override { return QLN::EngineError::Success; }
    QLN::QLQuat getRotation() override { return {}; }

    // SpatDecoderInterface (the parts these tests do not use do nothing)
    void setFocusEnabled(bool, bool) override {}
    void setFocusShape(float, float) override {}
    void setOffFocusLevelDecibels(float) override {}
    void setFocusWidthDegrees(float) override {}
    void setFocusOrientation(const QLN::QLQuat&) override {}
    bool setVolume(float gain, float rampMs, bool finish) override
    {
        return transport.setVolume(gain, rampMs, finish);
    }
    bool setVolumeDecibels(float dB, float rampMs, bool finish) override
    {
        // Decibels become a linear factor: 0 dB gives 1, -20 dB gives 0.1. Going through setVolume
        // keeps ramp and finish handling in one place.
        return setVolume(std::pow(10.0f, dB / 20.0f), rampMs, finish);
    }
    float getVolume() override { return transport.getVolume(); }
    // The inverse of setVolumeDecibels: 0.1 gives -20 dB. A volume of 0 gives minus infinity.
    float getVolumeDecibels() override { return 20.0f * std::log10(getVolume()); }
    QLN::EngineError setEventCallback(EngineEventCallback fn, void* user) override
    {
        return transport.setEventCallback(fn, user);
    }
    QLN::EngineError setAuxFlag(bool) override { return QLN::EngineError::Success; }
    bool getAuxFlag() override { return false; }
    QLN::EngineError setAuxLevel(float) override { return QLN::EngineError::Success; }
    float getAuxLevel() override { return 0.0f; }
    QLN::EngineError enableFilter(int, int) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError disableFilter(int) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError setFilterBypass(int, bool) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError setFilterParameter(int, int, float) override { return QLN::EngineError::NotSupported; }
    float getFilterParameter(int, int) override { return 0.0f; }
    bool isFilterEnabled(int) override { return false; }
    bool isFilterBypassed(int) override { return false; }
    // The same number that an unused FilterBank slot reports.
    int getFilterType(int) override { return 3; }

    // Called through the reset functions in testParts. Only the transport is cleared; value,
    // signal, renderHook and the other counters stay, so a source that is used again still carries
    // what an earlier user set.
    void reset()
    {
        transport.clear();
        ++resets;
    }

    QLN::SourceTransport transport;
    int index;
    int kind;
    int channel;
    // The atomic members can be set and read while another thread renders. signal and renderHook
    // are plain std::function objects, so they must be set while no render call is running.
    std::atomic<float> value{1.0f};
    std::function<float(int frame)> signal;
    std::function<void(int numFrames)> renderHook;
    std::atomic<int> renders{0}, decodes{0}, resets{0};
    std::atomic<int> positionNotes{0}, rotationNotes{0}, scaleNotes{0};

  private:
    // Holds one block of the source's own signal between making it and mixing it.
    std::vector<float> scratch;
};

/** The queue operations that these tests do not use do nothing. */
class TestQueue : public TestSource<QLN::SpatDecoderQueue>
{
  public:
    using TestSource::TestSource;
    // Sound comes from value or signal, not from queued data, so the queue reports no room and
    // takes no samples.
    int getFreeSpaceInQueue(ChannelLayout) override { return 0; }
    int getQueueSize(ChannelLayout) override { return 0; }
    int enqueueData(const std::int16_t*, int, ChannelLayout) override { return 0; }
    int enqueueData(const float*, int, ChannelLayout) override { return 0; }
    int enqueueSilence(int, ChannelLayout) override { return 0; }
    void flushQueue() override {}
    std::uint64_t getNumSamplesDequeued() override { return 0; }
    void setEndOfStream(bool) override {}
    bool getEndOfStream() override { return false; }
};
/** The file operations that these tests do not use do nothing. */
class TestFile : public TestSource<QLN::SpatDecoderFile>
{
  public:
    using TestSource::TestSource;
    // Opening is refused, yet the source can still play, because render does not ask whether a
    // file is open.
    QLN::EngineError open(const char*, QLN::AssetDescriptor, ChannelLayout) override
    {
        return QLN::EngineError::NotSupported;
    }
    // The stream pointer is neither read nor cleared, so the stream stays with the caller.
    QLN::EngineError open(QLN::IOStream**, bool, ChannelLayout) override
    {
        return QLN::EngineError::NotSupported;
    }
    QLN::EngineError open(const char*, ChannelLayout) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError close() override { return QLN::EngineError::Success; }
    bool isOpen() override { return false; }
    QLN::EngineError seekToSample(std::uint64_t) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError seekToMs(float) override { return QLN::EngineError::NotSupported; }
    std::uint64_t getElapsedSamples() override { return 0; }
    double getElapsedMs() override { return 0.0; }
    std::uint64_t getAssetDurationSamples() override { return 0; }
    float getAssetDurationMs() override { return 0.0f; }
    void setSyncMode(int) override {}
    int getSyncMode() override { return 0; }
    void setExternalClockMs(double) override {}
    void setSyncIntervalMs(double) override {}
    double getSyncIntervalMs() override { return 0.0; }
    void setSyncToleranceMs(double) override {}
    double getSyncToleranceMs() override { return 0.0; }
    // Reports success without touching the transport, so the gain heard does not change; use
    // setVolume for that.
    bool setVolumeRamp(float, float, float) override { return true; }
    void setLooping(bool) override {}
    bool isLooping() override { return false; }
};
/** The object operations that these tests do not use do nothing. */
class TestObject : public TestSource<QLN::AudioObject>
{
  public:
    using TestSource::TestSource;
    // The callback is refused and not stored, so it is not called during render.
    QLN::EngineError setAudioCallback(QLN::AudioObjectCallback, std::uint64_t, void*) override
    {
        return QLN::EngineError::NotSupported;
    }
    // The stream is left alone here as well and remains the caller's.
    QLN::EngineError open(QLN::IOStream*, bool) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError open(const char*, QLN::AssetDescriptor) override
    {
        return QLN::EngineError::NotSupported;
    }
    QLN::EngineError open(const char*) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError close() override { return QLN::EngineError::Success; }
    bool isOpen() override { return false; }
    QLN::EngineError seekToSample(std::uint64_t) override { return QLN::EngineError::NotSupported; }
    QLN::EngineError seekToMs(float) override { return QLN::EngineError::NotSupported; }
    std::uint64_t getElapsedSamples() override { return 0; }
    double getElapsedMs() override { return 0.0; }
    std::uint64_t getAssetDurationSamples() override { return 0; }
    float getAssetDurationMs() override { return 0.0f; }
    void setSpatialised(bool) override {}
    bool isSpatialised() override { return false; }
    void setOptionB(bool) override {}
    QLN::EngineError unsupported53(int) override { return QLN::EngineError::NotSupported; }
    int getOptionC() override { return 0; }
    bool setLooping(bool) override { return false; }
    bool isLooping() override { return false; }
    void setAttenuationMode(int) override {}
    int getAttenuationMode() override { return 0; }
    // Accepted but not kept: the getter returns default properties afterwards.
    bool setAttenuationProperties(const QLN::AttenuationProperties&) override { return true; }
    QLN::AttenuationProperties getAttenuationProperties() override { return {}; }
    void setSpatialiserFlag(bool) override {}
    bool getSpatialiserFlag() override { return false; }
    void setDirectivity(QLN::DirectivityProperties) override {}
    QLN::DirectivityProperties getDirectivity() override { return {}; }
    void setPlaybackRate(float) override {}
    float getPlaybackRate() override { return 1.0f; }
};

/** A virtualizer that only records what the engine gave it. */
class TestVirtualizer : public QLN::SpeakersVirtualizer, public QLN::TransportEventHandler
{
  public:
    // Transport calls succeed without any effect, and the state stays stopped even after play().
    QLN::EngineError play() override { return QLN::EngineError::Success; }
    QLN::EngineError playScheduled(float) override { return QLN::EngineError::Success; }
    QLN::EngineError playWithFade(float) override { return QLN::EngineError::Success; }
    QLN::EngineError pause() override { return QLN::EngineError::Success; }
    QLN::EngineError pauseScheduled(float) override { return QLN::EngineError::Success; }
    QLN::EngineError pauseWithFade(float) override { return QLN::EngineError::Success; }
    QLN::EngineError stop() override { return QLN::EngineError::Success; }
    QLN::EngineError stopScheduled(float) override { return QLN::EngineError::Success; }
    QLN::EngineError stopWithFade(float) override { return QLN::EngineError::Success; }
    PlaybackState getPlaybackState() override { return PlaybackStateStopped; }
    void setEventHandler(QLN::AsyncEventHandler* h) override { handler = h; }
    // Nothing is taken and the int pointer is not written, so a caller must not read a result from
    // it.
    QLN::EngineError enqueueData(const std::int16_t*, std::uint32_t, int*, bool) override
    {
        return QLN::EngineError::NotSupported;
    }
    QLN::EngineError enqueueData(const float*, std::uint32_t, int*, bool) override
    {
        return QLN::EngineError::NotSupported;
    }
    QLN::EngineError setEventCallback(EngineEventCallback, void*) override
    {
        return QLN::EngineError::Success;
    }
    std::uint64_t getFreeSpaceInQueue() override { return 0; }
    std::uint64_t getQueueSize() override { return 0; }
    void flushQueue() override {}
    void setEndOfStream(bool) override {}
    bool getEndOfStream() override { return false; }
    std::uint64_t getNumSamplesDequeued() override { return 0; }
    void setVolume(float, float, bool) override {}
    void setVolumeDecibels(float, float, bool) override {}
    float getVolume() override { return 1.0f; }
    float getVolumeDecibels() override { return 0.0f; }

    // Null until a handler is set; not owned.
    QLN::AsyncEventHandler* handler = nullptr;
    // Filled together by assignVirtualizer in testParts, so ids[i] belongs to objects[i]. The
    // object pointers are not owned and must not be used after the engine has destroyed its
    // objects.
    std::vector<unsigned> ids;
    std::vector<QLN::AudioObject*> objects;
};

/** Parts whose queues mix into the ambisonic bus (channel given), files into the speaker bus and
    objects into the direct bus (channel 0), and which open no device. */
inline QLN::EngineParts testParts(int queueChannel = 0)
{
    QLN::EngineParts parts;
    // The channel is captured by value, because the function is called long after testParts has
    // returned.
    parts.queues.make = [queueChannel](const QLN::SourceContext& c, int i)
    { return std::make_unique<TestQueue>(c, i, 1, queueChannel); };
    // The cast from the interface is valid only because make above creates a TestQueue; the two
    // must change together. The same holds for files, objects and virtualizers.
    parts.queues.reset = [](QLN::SpatDecoderQueue* q) { static_cast<TestQueue*>(q)->reset(); };
    // The third argument is the bus kind: 0 for the speaker bus, 1 for the ambisonic bus and 2 for
    // the direct bus. With each sort of source on its own bus, a test can tell their contributions
    // apart.
    parts.files.make = [](const QLN::SourceContext& c, int i)
    { return std::make_unique<TestFile>(c, i, 0, 0); };
    parts.files.reset = [](QLN::SpatDecoderFile* f) { static_cast<TestFile*>(f)->reset(); };
    parts.objects.make = [](const QLN::SourceContext& c, int i)
    { return std::make_unique<TestObject>(c, i, 2, 0); };
    parts.objects.reset = [](QLN::AudioObject* o) { static_cast<TestObject*>(o)->reset(); };
    parts.virtualizers.make = [](const QLN::SourceContext&, int)
    { return std::make_unique<TestVirtualizer>(); };
    // Stands in for the engine's hook that connects objects to a virtualizer; the last argument is
    // ignored.
    parts.assignVirtualizer = [](QLN::SpeakersVirtualizer* v, const unsigned* ids,
                                 QLN::AudioObject* const* objects, int count, std::uint64_t)
    {
        auto* t = static_cast<TestVirtualizer*>(v);
        // Both arrays must hold count entries. They are copied, so the record stays valid after
        // the caller's arrays are gone, and each call replaces the earlier one; a count of 0
        // empties both lists.
        t->ids.assign(ids, ids + count);
        t->objects.assign(objects, objects + count);
    };
    return parts;
}

/** Offline settings: no device, the given rate, block and render mode, small pools. */
inline AudioEngineSettings offlineSettings(float rate = 48000.0f, int block = 256, int renderMode = 1)
{
    // Settings not named below keep their defaults.
    AudioEngineSettings s;
    s.sampleRate = rate;
    s.bufferSize = block;
    s.deviceType = 2;
    // The pools are small; a test that needs more sources of one sort at once raises the count in
    // the returned settings before building the engine.
    s.numSpatDecoderQueues = 2;
    s.numSpatDecoderFiles = 1;
    s.numAudioObjects = 4;
    s.numSpeakersVirtualizers = 1;
    s.renderMode = renderMode;
    return s;
}

} // namespace enginetest
