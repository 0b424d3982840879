// The PortAudio device on the ALSA PCMs of AlsaTestHome.cpp. The null PCM takes audio as fast as it is
// rendered, so these tests count callbacks and never measure time.
#include "device/AudioDevicePortAudio.h"
#include "EngineParts.h"
#include "device/PortAudioDevices.h"
#include "engine/AudioEngine.h"
#include "engine/EngineExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace QLN;
using namespace std::chrono_literals;

namespace
{

// Every format check the library makes on a null PCM allocates the PCM's largest buffer (about 1.6 GB of
// address space), which costs seconds under the sanitizers: sanitized runs make fewer engines, and
// leave out the checks whose paths the other tests already take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
// The one counted cycle is i = 1, which opens the default device and runs it.
constexpr int kEngineCycles = 1;
#else
constexpr bool kSanitized = false;
constexpr int kEngineCycles = 100;
#endif

// Polls once a millisecond until done() holds or the limit has passed. The condition is tested
// before the clock, so one that is already true succeeds whatever the limit. A timeout only
// returns false, so the caller has to check the result.
template <typename Predicate> bool waitUntil(Predicate done, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/** A render function that counts its blocks and fills them with a constant. */
struct CountingRender
{
    // Atomic because the device's callback raises it while the test thread polls it.
    std::atomic<int> blocks{0};
    // A plain int that the render reads, so change it only while no stream is running.
    int failFrom = -1; // the block (from 0) from which on the render reports OtherFailure

    AudioDevice::RenderFunction function()
    {
        // The function keeps a pointer to this object, so the object must outlive the device; the
        // tests declare it first for that reason.
        return [this](InterleavedBlock& block, int frames)
        {
            std::fill(block.data, block.data + frames * block.numChannels, 0.25f);
            // fetch_add returns the count before this block. With failFrom = 5, blocks 0 to 4
            // succeed and the sixth call fails, leaving the counter at 6.
            const int n = blocks.fetch_add(1);
            return failFrom >= 0 && n >= failFrom ? EngineError::OtherFailure : EngineError::Success;
        };
    }
};

AudioEngineSettings deviceSettings(const char* name, float rate = 48000.0f, int frames = 1024)
{
    AudioEngineSettings s;
    s.sampleRate = rate;
    s.bufferSize = frames;
    // A name goes with type 1; without one, type 0 asks for the default device.
    s.deviceType = name != nullptr ? 1 : 0;
    s.deviceName = name;
    s.renderMode = 2;
    return s;
}

// Destroys the engine with its stderr output swallowed. Googletest allows one stderr capture at a
// time, so an EnginePtr must not be released while a test has a capture of its own open.
struct EngineDeleter
{
    void operator()(AudioEngine* e) const
    {
        testing::internal::CaptureStderr();
        QLN_DestroyAudioEngine(&e);
        testing::internal::GetCapturedStderr();
    }
};
using EnginePtr = std::unique_ptr<AudioEngine, EngineDeleter>;

// Captures stderr as well, so it cannot be called inside another capture. A failed creation is
// recorded but does not stop the test, which is why callers assert that the pointer is not null
// before using it.
EnginePtr openEngine(const AudioEngineSettings& s)
{
    AudioEngine* engine = nullptr;
    testing::internal::CaptureStderr();
    const EngineError result = QLN_CreateAudioEngine(&engine, &s);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, EngineError::Success);
    return EnginePtr(engine);
}

/** Counts the engine's interleaved blocks and keeps the last one. */
struct BlockTap
{
    std::atomic<int> blocks{0};
    std::atomic<float> lastPeak{0.0f};
    static void callback(float* data, int channels, int frames, void* user)
    {
        auto* tap = static_cast<BlockTap*>(user);
        float peak = 0.0f;
        for (int i = 0; i < channels * frames; ++i)
            peak = std::max(peak, std::fabs(data[i]));
        // The peak is stored before the counter goes up, so a test that has seen block n also sees
        // the peak of block n or a later one.
        tap->lastPeak.store(peak);
        tap->blocks.fetch_add(1);
    }
};

// When the folder is /proc/self/fd, the iterator's own descriptor is counted too. It adds the same
// to every call, so two counts can still be compared.
int countEntries(const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(PortAudioDevices, ListTheTestPcmsAndMatchEndpointIdsByName)
{
    const auto names = PortAudioDevices::getOutputDeviceNames();
    for (const char* expected : {"qlnnull", "default", "only44"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_GE(PortAudioDevices::getDeviceCount(), static_cast<int>(names.size()));
    EXPECT_EQ(AudioEngine::getNumAudioDevices(), PortAudioDevices::getDeviceCount());

    // The position in the list of output names serves as the engine's device index. The checks
    // below then use -1 and the list's size, the nearest indexes outside it on either side, and
    // expect an empty name.
    const auto index = std::find(names.begin(), names.end(), "qlnnull") - names.begin();
    EXPECT_STREQ(AudioEngine::getAudioDeviceName(static_cast<int>(index)), "qlnnull");
    EXPECT_STREQ(AudioEngine::getAudioDeviceName(-1), "");
    EXPECT_STREQ(AudioEngine::getAudioDeviceName(static_cast<int>(names.size())), "");

    struct Case
    {
        std::wstring id;
        const char* name;
    };
    // An id matches only when it is the name of a listed PCM. An endpoint id in GUID form, an
    // empty id and a lone surrogate, which has no UTF-8 form, all give an empty name.
    const Case cases[] = {{L"qlnnull", "qlnnull"},
                          {L"{0.0.0.00000000}.{b3f8fa53-0004-438e-9003-51a46e139bfc}", ""},
                          {L"", ""},
                          {std::wstring(1, static_cast<wchar_t>(0xD800)), ""},
                          {L"only44", "only44"}};
    for (const Case& c : cases)
    {
        // The copy gives the call a writable buffer, and the terminator has to be added because
        // the range leaves it out.
        std::vector<wchar_t> id(c.id.begin(), c.id.end());
        id.push_back(0);
        EXPECT_STREQ(AudioEngine::getAudioDeviceNameFromId(id.data()), c.name);
    }
    EXPECT_STREQ(AudioEngine::getAudioDeviceNameFromId(nullptr), "");
}

TEST(PortAudioDevices, WideTextBecomesUtf8)
{
    std::string out;
    // One character for each UTF-8 length, from 1 to 4 bytes, so 10 bytes are expected.
    ASSERT_TRUE(PortAudioDevices::toUtf8(L"a\u00e9\u20ac\U0001F50A", out));
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A");
    // One past U+10FFFF, the last Unicode code point, so the conversion must refuse it.
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_FALSE(PortAudioDevices::toUtf8(beyond, out));
}

TEST(AudioDevicePortAudio, TheEngineOpensNamedAndDefaultDevicesAndRendersThroughTheirCallback)
{
    if (kSanitized)
        GTEST_SKIP() << "six devices are too slow to open under a sanitizer";
    struct Case
    {
        const char* requested; // null: deviceType 0
        float rate;
        const char* opened;
        float engineRate;
        int bufferSize;
    };
    // The last number is the engine's block size. For only44 at 48000, the 1024 device frames at
    // 44100 last as long as 1024 x 48000 / 44100 = 1114.6 engine frames, truncated to 1114. Where
    // device and engine rates agree it stays 1024.
    const Case cases[] = {
        {"qlnnull", 48000.0f, "qlnnull", 48000.0f, 1024},     {nullptr, 44100.0f, "default", 44100.0f, 1024},
        {"no such pcm", 48000.0f, "default", 48000.0f, 1024}, // an unknown name: the default device
        {"qlnnull", 32000.0f, "qlnnull", 48000.0f, 1024},     // not an engine rate: 48000
        {"only44", 48000.0f, "only44", 48000.0f, 1114},       // device at 44100: the engine block is longer
        {"only44", 44100.0f, "only44", 44100.0f, 1024},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested != nullptr ? c.requested : "(default)");
        EnginePtr engine = openEngine(deviceSettings(c.requested, c.rate));
        ASSERT_NE(engine, nullptr);
        EXPECT_STREQ(engine->getAudioDeviceName(), c.opened);
        EXPECT_EQ(engine->getSampleRate(), c.engineRate);
        EXPECT_EQ(engine->getBufferSize(), c.bufferSize);
        EXPECT_EQ(engine->getNumBuffers(), 1);
        EXPECT_EQ(engine->getDeviceStatus(), -19);
        EXPECT_GT(engine->getOutputLatencySamples(), 0);
        // The rate times 0.001 is frames per millisecond, so at 48000 a latency of 480 samples
        // must read as 10 ms.
        EXPECT_NEAR(engine->getOutputLatencyMs(), engine->getOutputLatencySamples() / (c.engineRate * 0.001),
                    1e-3);

        BlockTap tap;
        engine->setInterleavedMixCallback(&BlockTap::callback, &tap);
        engine->setTestTone(true, 440.0f, 0.5f);
        ASSERT_EQ(engine->start(), EngineError::Success);
        EXPECT_TRUE(waitUntil([&] { return tap.blocks.load() >= 20; }));
        EXPECT_EQ(engine->suspend(), EngineError::Success);
        // Read after suspend() has returned. The null PCM takes audio without pacing, so a stream
        // that was still running would add blocks during the 20 ms sleep.
        const int stopped = tap.blocks.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(tap.blocks.load(), stopped);
        // A 440 Hz period is about 109 samples at 48000, so a block of 1024 holds some nine
        // periods and its peak comes close to the tone's amplitude of 0.5.
        EXPECT_NEAR(tap.lastPeak.load(), 0.5f, 0.01f);
    }
}

TEST(AudioDevicePortAudio, DeviceOnlyAt44k1RunsTheConverterAndFifo)
{
    CountingRender render;
    testing::internal::CaptureStderr();
    AudioDevicePortAudio device(48000.0f, 1024, 2, render.function(), "only44");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(device.getDeviceSampleRate(), 44100.0f);
    EXPECT_EQ(device.getSampleRate(), 48000.0f);
    EXPECT_EQ(device.getBufferSize(), 1114);
    ASSERT_EQ(device.start(), 0);
    EXPECT_TRUE(waitUntil([&] { return device.getCallbackCount() >= 200; }));
    EXPECT_EQ(device.stop(), 0);
    EXPECT_EQ(device.getPaddedCallbacks(), 0u);
    // About 1023.5 device frames per engine block of 1114: a few more blocks than callbacks.
    EXPECT_GE(static_cast<std::uint64_t>(render.blocks.load()), device.getCallbackCount());
    // With callbacks of 1024 device frames, 200 of them take 204,800 frames. At 1023.5 frames a
    // block that is 200.1 blocks, so 201 must have been rendered, and the bound of two leaves one
    // to spare.
    EXPECT_LE(static_cast<std::uint64_t>(render.blocks.load()), device.getCallbackCount() + 2);
}

TEST(AudioDevicePortAudio, CaptureNeedsAnOpenInputAndDeliversStereo)
{
    CountingRender render;
    // This capture stays open to the end of the test, so openEngine, which starts its own, cannot
    // be used in between.
    testing::internal::CaptureStderr();
    AudioDevicePortAudio device(48000.0f, 512, 2, render.function(), "qlnnull");
    // Without an open input the three calls all give -24, and startInput must give it again once
    // the input has been closed below.
    EXPECT_EQ(device.startInput(), -24);
    EXPECT_EQ(device.stopInput(), -24);
    EXPECT_EQ(device.closeInput(), -24);

    std::atomic<int> blocks{0};
    std::atomic<int> channels{0}, samples{0};
    // The format is stored before the counter is raised, so it is valid once a block has been
    // counted.
    auto capture = [&](const float*, int numChannels, int numSamples)
    {
        channels = numChannels;
        samples = numSamples;
        blocks.fetch_add(1);
    };
    ASSERT_EQ(device.openInput("qlnnull", capture), 0);
    ASSERT_EQ(device.startInput(), 0);
    EXPECT_TRUE(waitUntil([&] { return blocks.load() >= 10; }));
    EXPECT_EQ(device.stopInput(), 0);
    EXPECT_EQ(channels.load(), 2);
    // The device counts samples over both channels, 2 x 512 = 1024. The engine's input callback,
    // tested next, gets frames per channel instead.
    EXPECT_EQ(samples.load(), 2 * 512);
    // Opening again replaces the input; closing leaves none.
    ASSERT_EQ(device.openInput("", capture), 0);
    // The capture function refers to locals declared after the device, which are destroyed before
    // it, so the input has to be closed before the test returns.
    EXPECT_EQ(device.closeInput(), 0);
    EXPECT_EQ(device.startInput(), -24);
    testing::internal::GetCapturedStderr();
}

TEST(AudioDevicePortAudio, TheEngineForwardsCapturedBlocksToItsInputCallback)
{
    if (kSanitized)
        GTEST_SKIP()
            << "the capture stream runs under a sanitizer in CaptureNeedsAnOpenInputAndDeliversStereo";
    EnginePtr engine = openEngine(deviceSettings("qlnnull", 48000.0f, 256));
    ASSERT_NE(engine, nullptr);
    struct Input
    {
        std::atomic<int> blocks{0}, channels{0}, frames{0};
        static void callback(const float*, int numChannels, int numFrames, void* user)
        {
            auto* in = static_cast<Input*>(user);
            in->channels = numChannels;
            in->frames = numFrames;
            in->blocks.fetch_add(1);
        }
    } input;
    engine->setAudioInputCallback(&Input::callback, &input);
    testing::internal::CaptureStderr();
    ASSERT_EQ(engine->openAudioInput("qlnnull"), EngineError::Success);
    // No separate call starts the input: start() sets the opened input going along with the
    // output, and suspend() stops both.
    ASSERT_EQ(engine->start(), EngineError::Success);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(waitUntil([&] { return input.blocks.load() >= 5; }));
    EXPECT_EQ(engine->suspend(), EngineError::Success);
    EXPECT_EQ(input.channels.load(), 2);
    EXPECT_EQ(input.frames.load(), 256);
    EXPECT_EQ(engine->stopAudioInput(), EngineError::OtherFailure); // already stopped by suspend
}

TEST(AudioDevicePortAudio, ARenderFailureStopsTheStreamAndReportsOnceWithItsCode)
{
    CountingRender render;
    render.failFrom = 5;
    testing::internal::CaptureStderr();
    AudioDevicePortAudio device(48000.0f, 256, 2, render.function(), "qlnnull");
    testing::internal::GetCapturedStderr();
    std::mutex mutex;
    std::vector<EngineError> reports;
    // Set before start() so that an early failure is not missed. The mutex is needed because the
    // report may come from a thread other than the test's.
    device.setFailureFunction(
        [&](EngineError code)
        {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(code);
        });
    ASSERT_EQ(device.start(), 0);
    EXPECT_TRUE(waitUntil([&] { return !device.isRunning(); }));
    // Waited for separately, since the stream can be seen as stopped before the report has
    // arrived.
    EXPECT_TRUE(waitUntil(
        [&]
        {
            std::lock_guard<std::mutex> lock(mutex);
            return !reports.empty();
        }));
    // Leaves time for a second report or a further block to show up, so that the exact counts
    // below mean something.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(render.blocks.load(), 6); // the failing block was the last
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], EngineError::OtherFailure);
    }
    // It can run again; a stop that was asked for is no failure.
    render.failFrom = -1;
    ASSERT_EQ(device.start(), 0);
    // The counter goes on from 6, so this waits for 14 new blocks.
    EXPECT_TRUE(waitUntil([&] { return render.blocks.load() >= 20; }));
    EXPECT_EQ(device.stop(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(AudioDevicePortAudio, AnEngineWhoseDeviceFailsPostsEvent7AndKeepsTheCode)
{
    // The default parts, with a device whose render starts failing after a few blocks.
    EngineParts parts = defaultEngineParts();
    std::atomic<int> blocks{0};
    // Only the device factory is replaced. It wraps the engine's render in one that fails later
    // and passes that to a real PortAudio device, so the failure takes the usual way from the
    // callback to the engine.
    parts.openDevice = [&](float rate, int frames, int channels, AudioDevice::RenderFunction render,
                           const std::string& name, bool) -> std::unique_ptr<AudioDevice>
    {
        // The render is captured by value because the factory's parameter is gone by the time the
        // first block is asked for; the counter belongs to the test and is captured by reference.
        auto failing = [&blocks, render](InterleavedBlock& block, int n)
        {
            // The engine's render runs even for blocks reported as failed; only its result is
            // replaced, from the ninth block on.
            const EngineError result = render(block, n);
            return blocks.fetch_add(1) >= 8 ? EngineError::DecoderNotCreated : result;
        };
        return std::make_unique<AudioDevicePortAudio>(rate, frames, channels, failing, name);
    };
    AudioEngineSettings s = deviceSettings("qlnnull", 48000.0f, 512);
    AudioEngine* engine = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(createAudioEngine(&engine, &s, parts), EngineError::Success);
    testing::internal::GetCapturedStderr();
    // Ownership is taken after the capture has been read, because the deleter starts a capture of
    // its own.
    EnginePtr owner(engine);

    struct Events
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> seen;
        static void callback(int event, void* user)
        {
            auto* e = static_cast<Events*>(user);
            std::lock_guard<std::mutex> lock(e->mutex);
            e->seen.push_back(event);
            e->changed.notify_all();
        }
    } events;
    // Registered before start(), since the device fails after a few blocks and the event could
    // otherwise come before there is a callback.
    engine->setEventCallback(&Events::callback, &events);
    ASSERT_EQ(engine->start(), EngineError::Success);
    {
        std::unique_lock<std::mutex> lock(events.mutex);
        // The predicate looks at the recorded events, so one that arrived before the wait began
        // still counts. The wait releases the mutex, which the callback needs to record an event.
        ASSERT_TRUE(events.changed.wait_for(
            lock, 5s, [&] { return std::count(events.seen.begin(), events.seen.end(), 7) > 0; }));
    }
    // The status must be the very code the failing render returned, not a general failure.
    EXPECT_EQ(engine->getStatus(), static_cast<int>(EngineError::DecoderNotCreated));
    // The call answers NotSupported, yet the status reads 0 afterwards; both results are expected.
    EXPECT_EQ(engine->clearStatus(), EngineError::NotSupported);
    EXPECT_EQ(engine->getStatus(), 0);
}

TEST(AudioDevicePortAudio, EnginesAreMadeAndDestroyedAHundredTimesWithoutLeakingThreadsOrFiles)
{
    auto cycle = [](int i)
    {
        // Even cycles open the named PCM and odd ones the default device, so both ways of opening
        // are covered.
        EnginePtr engine = openEngine(deviceSettings(i % 2 == 0 ? "qlnnull" : nullptr, 48000.0f, 256));
        ASSERT_NE(engine, nullptr);
        BlockTap tap;
        engine->setInterleavedMixCallback(&BlockTap::callback, &tap);
        // Multiples of 3 are never started: of cycles 1 to 100, 33 are only opened and destroyed
        // and 67 run first.
        if (i % 3 != 0) // some are destroyed while they run, some never ran
        {
            ASSERT_EQ(engine->start(), EngineError::Success);
            EXPECT_TRUE(waitUntil([&] { return tap.blocks.load() >= 3; }));
        }
    };
    cycle(0); // the library's own one-time state is in place before counting
    // /proc/self/task has one entry per thread, so a thread left behind by any cycle makes the
    // later count larger.
    const int threads = countEntries("/proc/self/task");
    const int files = countEntries("/proc/self/fd");
    for (int i = 1; i <= kEngineCycles; ++i)
        cycle(i);
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
    EXPECT_EQ(countEntries("/proc/self/fd"), files);
}
