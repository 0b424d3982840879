/*
 * Exercises the engine through its public calls, pulling audio with getAudioMix so that its clock
 * advances only when a test asks for it. Some tests create the exported engine, others build it
 * around test sources, whose constant values, signals and hooks make the expected output
 * computable. Control calls are usually made between pulls and their effect is looked for in the
 * next block, so the order of calls and pulls is part of the check. Standard error is captured
 * around creation to keep the log quiet and, in one test, to compare the lines written.
 */
#include "engine/AudioEngine.h"
#include "EngineTestSources.h"
#include "engine/EngineExceptions.h"
#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace QLN;
using namespace enginetest;
using namespace std::chrono_literals;

namespace
{

// Lets a unique_ptr give the engine back through the exported destroy function. That function
// takes the address of a pointer, here the deleter's own copy.
struct EngineDeleter
{
    void operator()(AudioEngine* e) const { QLN_DestroyAudioEngine(&e); }
};
using EnginePtr = std::unique_ptr<AudioEngine, EngineDeleter>;

EnginePtr makeExported(const AudioEngineSettings& s)
{
    AudioEngine* e = nullptr;
    // EXPECT rather than ASSERT, as gtest's fatal checks can only stand in functions returning
    // void. After a failure the pointer is still null, which callers can test.
    EXPECT_EQ(QLN_CreateAudioEngine(&e, &s), EngineError::Success);
    return EnginePtr(e);
}

// Builds the engine directly around the test sources. queueChannel is the mix channel that the
// test queue writes to: 0 is W, 16 to 19 are the head-locked and aux channels, 20 the mono aux
// send.
std::unique_ptr<AudioEngineImpl> makeWithTestSources(const AudioEngineSettings& s, int queueChannel = 0)
{
    return std::make_unique<AudioEngineImpl>(s, testParts(queueChannel));
}

/** One block of interleaved stereo. */
std::vector<float> pull(AudioEngine& engine, int frames)
{
    // -99 lies far outside the expected output, so a frame that was not written would stand out.
    std::vector<float> out(static_cast<std::size_t>(2 * frames), -99.0f);
    EXPECT_EQ(engine.getAudioMix(out.data(), 2 * frames, 2), EngineError::Success);
    return out;
}

/** Waits for event callbacks and records the thread each ran on. */
struct EventLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    std::vector<std::string> threads;

    static void callback(int event, void* user)
    {
        auto* log = static_cast<EventLog*>(user);
        // Linux limits a thread name to 15 characters and a terminator, so 16 bytes hold it whole.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.push_back(event);
        log->threads.emplace_back(name);
        log->changed.notify_all();
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping, so an event that came before the call is not
        // missed; false means the limit passed with too few events.
        return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
    }

    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

} // namespace

TEST(AudioEngine, SettingsTakeTheirDefaultsAndTheStartLineIsWritten)
{
    // A rate and a block size of 0 ask for the defaults, 44100 Hz and 1024 frames.
    AudioEngineSettings s = offlineSettings(0.0f, 0);
    // The capture has to start before creation, which writes the line, and the text is compared in
    // full.
    testing::internal::CaptureStderr();
    auto engine = makeExported(s);
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->getSampleRate(), 44100.0f);
    EXPECT_EQ(engine->getBufferSize(), 1024);
    EXPECT_EQ(line, "Initialised Auralith: v1.7.0-778ae9336065+ 44100.0 1024 \n");
    EXPECT_EQ(engine->getEngineClock()->getTicksPerSecond(), 44100);
    EXPECT_EQ(engine->getVersionMajor(), 1);
    EXPECT_EQ(engine->getVersionMinor(), 7);
    EXPECT_EQ(engine->getVersionPatch(), 0);
    EXPECT_STREQ(engine->getVersionHash(), "778ae9336065+");
    EXPECT_EQ(engine->getMasterVolume(), 1.0f);
    EXPECT_FALSE(engine->isMuted());
    EXPECT_EQ(engine->getObjectScale(), 1.0f);
    EXPECT_TRUE(engine->getAuxStageBypass());
    // Without a device: the device operations' neutral answers.
    EXPECT_EQ(engine->start(), EngineError::NoAudioDevice);
    EXPECT_EQ(engine->suspend(), EngineError::NoAudioDevice);
    EXPECT_EQ(engine->openAudioInput("x"), EngineError::NoAudioDevice);
    EXPECT_EQ(engine->stopAudioInput(), EngineError::NoAudioDevice);
    EXPECT_EQ(engine->getDeviceStatus(), -19);
    EXPECT_EQ(engine->getNumBuffers(), 1);
    EXPECT_EQ(engine->getOutputLatencySamples(), 0);
    EXPECT_EQ(engine->getOutputLatencyMs(), 0.0f);
    EXPECT_STREQ(engine->getAudioDeviceName(), "");
    EXPECT_EQ(engine->clearStatus(), EngineError::NotSupported);
    EXPECT_EQ(engine->getStatus(), 0);
    EXPECT_EQ(engine->setVirtualSpeakerPosition(true, {1, 0, 0}), EngineError::NotSupported);
    // With measuring off, loudness reads as minus infinity, the level of silence in decibels.
    const EngineLoudness off = engine->getLoudness();
    EXPECT_TRUE(std::isinf(off.integrated) && off.integrated < 0);
    EXPECT_TRUE(std::isinf(off.peakDecibels) && off.peakDecibels < 0);
    testing::internal::CaptureStderr();
    // Destruction is forced here, inside a capture, because it writes a line of its own.
    engine.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Auralith: Destroyed \n");

    // A rate that is not a number takes the default too.
    for (float rate : {NAN, INFINITY, -48000.0f})
    {
        s = offlineSettings(rate, -5);
        testing::internal::CaptureStderr();
        engine = makeExported(s);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->getSampleRate(), 44100.0f);
        EXPECT_EQ(engine->getBufferSize(), 1024);
        testing::internal::CaptureStderr();
        engine.reset();
        testing::internal::GetCapturedStderr();
    }
}

TEST(AudioEngine, FailuresOfCreationLeaveTheOutPointerAlone)
{
    // An address that is never dereferenced: it only shows whether a failed creation writes to the
    // out pointer.
    AudioEngine* sentinel = reinterpret_cast<AudioEngine*>(0x1234);
    AudioEngine* out = sentinel;
    AudioEngineSettings s = offlineSettings();
    EXPECT_EQ(QLN_CreateAudioEngine(nullptr, &s), EngineError::InvalidParameter);
    EXPECT_EQ(QLN_CreateAudioEngine(&out, nullptr), EngineError::InvalidParameter);
    EXPECT_EQ(out, sentinel);

    // The binaural renderer has no responses for 22050 Hz: a core object fails, -1.
    s.sampleRate = 22050.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QLN_CreateAudioEngine(&out, &s), EngineError::OtherFailure);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, sentinel);

    // A device that cannot be opened: -6 (the real device is tested against ALSA in the device tests).
    s = offlineSettings();
    s.deviceType = 0;
    EngineParts noDevice = testParts();
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the device factory.
    noDevice.openDevice = [](float, int, int, AudioDevice::RenderFunction, const std::string&,
                             bool) -> std::unique_ptr<AudioDevice>
    { throw AudioDeviceFailedException(__LINE__, "AudioDevicePortAudio"); };
    EXPECT_EQ(createAudioEngine(&out, &s, noDevice), EngineError::AudioDeviceFailed);
    EXPECT_EQ(out, sentinel);

    // Destroying accepts a null address and the address of a null pointer alike.
    QLN_DestroyAudioEngine(nullptr);
    AudioEngine* none = nullptr;
    QLN_DestroyAudioEngine(&none);
}

TEST(AudioEngine, ASourceThatCannotBeMadeFailsTheCreationWithItsCode)
{
    // Pairs an exception thrown while a source is made with the code that creation must return:
    // engine exceptions keep their own code, bad_alloc becomes OutOfMemory and a plain
    // runtime_error becomes OtherFailure.
    struct Case
    {
        std::function<void()> raise;
        EngineError code;
    } cases[] = {
        {[] { throw EngineErrorException(EngineError::DecoderNotCreated, 1, "test"); },
         EngineError::DecoderNotCreated},
        {[] { throw CoreNotInitialisedException(55, "test"); }, EngineError::CoreNotInitialised},
        {[] { throw std::bad_alloc(); }, EngineError::OutOfMemory},
        {[] { throw std::runtime_error("test"); }, EngineError::OtherFailure},
    };
    for (const auto& c : cases)
    {
        EngineParts parts = testParts();
        // The third audio object fails: two are made, and the engine around them, then torn down.
        parts.objects.make = [&c](const SourceContext& context, int index) -> std::unique_ptr<AudioObject>
        {
            // Indices count from 0, so 2 is the third object. Capturing c by reference holds
            // because the creation runs within the same loop iteration.
            if (index == 2)
                c.raise();
            return std::make_unique<TestObject>(context, index, 2, 0);
        };
        AudioEngineSettings s = offlineSettings();
        s.useDecoderThread = true;
        AudioEngine* sentinel = reinterpret_cast<AudioEngine*>(0x1234);
        AudioEngine* out = sentinel;
        EXPECT_EQ(createAudioEngine(&out, &s, parts), c.code);
        EXPECT_EQ(out, sentinel);
    }
}

TEST(AudioEngine, StaticDeviceQueriesAnswerWithoutDevices)
{
    // The number of devices depends on the machine, so only its sign is checked; a bad index or a
    // null id yields an empty name, not a null pointer.
    EXPECT_GE(AudioEngine::getNumAudioDevices(), 0);
    EXPECT_STREQ(AudioEngine::getAudioDeviceName(-1), "");
    EXPECT_STREQ(AudioEngine::getAudioDeviceName(100000), "");
    EXPECT_STREQ(AudioEngine::getAudioDeviceNameFromId(nullptr), "");
}

TEST(AudioEngine, AnEngineWithoutSourcesRendersZerosAndTheTestToneOnBothSides)
{
    for (int mode : {0, 1, 2})
    {
        testing::internal::CaptureStderr();
        auto engine = makeExported(offlineSettings(48000.0f, 256, mode));
        testing::internal::GetCapturedStderr();
        // The virtual speakers keep their filters out of subnormals with offsets far below hearing (-240 dB).
        const float floor = mode == 0 ? 1e-12f : 0.0f;
        for (int b = 0; b < 3; ++b)
            for (float v : pull(*engine, 256))
                ASSERT_LE(std::fabs(v), floor) << "mode " << mode;

        engine->setTestTone(true, 1000.0f, 0.25f);
        // The tone starts at phase 0 and keeps its phase from block to block.
        for (int b = 0; b < 4; ++b)
        {
            const auto out = pull(*engine, 256);
            for (int i = 0; i < 256; ++i)
            {
                // k counts frames across blocks. A 1000 Hz period is 48 frames, so block 1 starts
                // at k = 256, a third of the way into the sixth period; a tone restarted per block
                // would fail there.
                const int k = b * 256 + i;
                const double expected = 0.25 * std::sin(2.0 * M_PI * 1000.0 * k / 48000.0);
                ASSERT_NEAR(out[2 * i], expected, 2e-6) << "frame " << k;
                ASSERT_EQ(out[2 * i], out[2 * i + 1]);
            }
        }
        engine->setTestTone(false, 440.0f, 0.5f);
        for (float v : pull(*engine, 256))
            ASSERT_LE(std::fabs(v), floor);
    }
}

TEST(AudioEngine, TheTestToneKeepsItsPeriodForFractionalAndSlowFrequencies)
{
    testing::internal::CaptureStderr();
    auto engine = makeExported(offlineSettings(48000.0f, 1024, 2));
    testing::internal::GetCapturedStderr();
    // 0.5 Hz needs 96000 frames per period, more than the 51200 rendered here; 441.3 Hz has a
    // period of about 108.8 frames, not a whole number. Each switch-on starts again at phase 0, so
    // the second frequency is also compared from frame 0.
    for (double f : {0.5, 441.3})
    {
        engine->setTestTone(true, static_cast<float>(f), 1.0f);
        // The engine receives f as a float, so the reference rounds it too: 441.3 is off by about
        // 1.2e-5 Hz as a float, which grows to some 8e-5 radians over 51200 frames, beyond the
        // tolerance of 1e-5.
        const double step = 2.0 * M_PI * static_cast<float>(f) / 48000.0;
        for (int b = 0; b < 50; ++b)
        {
            const auto out = pull(*engine, 1024);
            for (int i = 0; i < 1024; i += 97)
                ASSERT_NEAR(out[2 * i], std::sin(step * (b * 1024 + i)), 1e-5) << f << " Hz, block " << b;
        }
    }
}

TEST(AudioEngine, GetAudioMixRefusesBadShapesAndSplitsLongRequests)
{
    testing::internal::CaptureStderr();
    auto engine = makeExported(offlineSettings(48000.0f, 64, 2));
    testing::internal::GetCapturedStderr();
    // The 7.0 is a marker: a refused call must leave the buffer as it was and the clock at 0.
    std::vector<float> out(1000, 7.0f);
    EXPECT_EQ(engine->getAudioMix(nullptr, 128, 2), EngineError::InvalidParameter);
    EXPECT_EQ(engine->getAudioMix(out.data(), 128, 1), EngineError::InvalidParameter);
    EXPECT_EQ(engine->getAudioMix(out.data(), 128, 6), EngineError::InvalidParameter);
    EXPECT_EQ(engine->getAudioMix(out.data(), 127, 2), EngineError::InvalidParameter);
    EXPECT_EQ(engine->getAudioMix(out.data(), -2, 2), EngineError::InvalidParameter);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(engine->getEngineClock()->getTicks(), 0);

    // 450 frames at a block of 64: seven full blocks and one of 2, the tone continuous across them.
    engine->setTestTone(true, 1000.0f, 1.0f);
    // 900 floats are 450 stereo frames; the two extra floats show that nothing is written past the
    // request.
    std::vector<float> longer(900 + 2, 7.0f);
    ASSERT_EQ(engine->getAudioMix(longer.data(), 900, 2), EngineError::Success);
    EXPECT_EQ(engine->getEngineClock()->getTicks(), 450);
    for (int i = 0; i < 450; ++i)
        ASSERT_NEAR(longer[2 * i], std::sin(2.0 * M_PI * 1000.0 * i / 48000.0), 2e-6) << i;
    EXPECT_EQ(longer[900], 7.0f);
    // An empty request renders nothing (the clock stays).
    EXPECT_EQ(engine->getAudioMix(longer.data(), 0, 2), EngineError::Success);
    EXPECT_EQ(engine->getEngineClock()->getTicks(), 450);
}

TEST(AudioEngine, MasterVolumeAndMuteRampOverExactlyOneBlock)
{
    constexpr int block = 128;
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(48000.0f, block, 1));
    testing::internal::GetCapturedStderr();
    AudioObject* object = nullptr;
    ASSERT_EQ(engine->createAudioObject(&object, 0), EngineError::Success);
    ASSERT_EQ(object->play(), EngineError::Success); // constant 1 into the direct bus, left channel

    // Mute before the first block: the first block ramps 1 -> 0, then silence.
    ASSERT_TRUE(engine->setMuted(true));
    auto out = pull(*engine, block);
    for (int i = 0; i < block; ++i)
    {
        // The ramp starts at the old gain and stops one step short of the new one: frame 0 is 1,
        // frame 64 is 0.5 and frame 127 about 0.008. The next block holds 0.
        EXPECT_NEAR(out[2 * i], 1.0f - static_cast<float>(i) / block, 1e-6f) << i;
        EXPECT_EQ(out[2 * i + 1], 0.0f);
    }
    for (float v : pull(*engine, block))
        ASSERT_EQ(v, 0.0f);

    // Unmuted at volume 0.5: one block from 0 to 0.5.
    ASSERT_TRUE(engine->setMasterVolume(0.5f));
    ASSERT_TRUE(engine->setMuted(false));
    EXPECT_EQ(engine->getMasterVolume(), 0.5f);
    // The volume was changed while muted, so both changes meet in this block, which makes a single
    // ramp to the final gain: frame 64 is 0.25.
    out = pull(*engine, block);
    for (int i = 0; i < block; ++i)
        EXPECT_NEAR(out[2 * i], 0.5f * i / block, 1e-6f) << i;
    out = pull(*engine, block);
    for (int i = 0; i < block; ++i)
        ASSERT_EQ(out[2 * i], 0.5f);

    // Values that are not numbers are refused and change nothing.
    EXPECT_FALSE(engine->setMasterVolume(NAN));
    EXPECT_FALSE(engine->setMasterVolume(INFINITY));
    EXPECT_EQ(engine->getMasterVolume(), 0.5f);
    out = pull(*engine, block);
    EXPECT_EQ(out[0], 0.5f);
    // A negative volume is silence, not an inverted signal.
    ASSERT_TRUE(engine->setMasterVolume(-2.0f));
    // This block still carries the ramp from 0.5 down to 0, so only the one after it is checked
    // for silence.
    pull(*engine, block);
    out = pull(*engine, block);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(AudioEngine, The1025thMasterGainChangeWithoutABlockIsRefused)
{
    testing::internal::CaptureStderr();
    auto engine = makeExported(offlineSettings(48000.0f, 64, 2));
    testing::internal::GetCapturedStderr();
    // Even steps switch the mute on and off in turn and odd steps set a new volume, so each of the
    // 1024 calls is a real change. Nothing is rendered in between, so the changes pile up until
    // the engine has no room for another.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(i % 2 ? engine->setMasterVolume(0.001f * i) : engine->setMuted(i % 4 == 0)) << i;
    EXPECT_FALSE(engine->setMasterVolume(0.25f));
    EXPECT_EQ(engine->getMasterVolume(), 0.25f); // kept for the next change that goes through
    // Rendering a block takes up the waiting changes, which makes room for the call after it.
    pull(*engine, 64);
    EXPECT_TRUE(engine->setMuted(false));
}

TEST(AudioEngine, AmbisonicRenderingSkipsTheRendererFromTheSecondSilentBlock)
{
    constexpr int block = 64;
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(48000.0f, block, 1), 0);
    testing::internal::GetCapturedStderr();
    SpatDecoderQueue* queue = nullptr;
    ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
    auto* source = static_cast<TestQueue*>(queue);
    std::atomic<bool> impulse{true};
    // The frame number restarts at 0 in each block, so without the flag each block would begin
    // with an impulse.
    source->signal = [&](int frame) { return frame == 0 && impulse.load() ? 1.0f : 0.0f; };
    ASSERT_EQ(queue->play(), EngineError::Success);

    // The sum of squares is 0 only if each sample is exactly 0, so it tells skipped output from a
    // faint tail.
    auto energy = [](const std::vector<float>& x)
    {
        double e = 0.0;
        for (float v : x)
            e += static_cast<double>(v) * v;
        return e;
    };
    // Block 1 holds an impulse on W; blocks 2 and 3 are silent.
    EXPECT_GT(energy(pull(*engine, block)), 0.0);
    impulse = false;
    // Taken after block 1, so the checks count only the renderings from here on: one for the first
    // silent block, none for the next two, one when sound returns.
    const auto before = engine->getBinauralRenderCount();
    EXPECT_GT(energy(pull(*engine, block)), 0.0); // first silent block: the tail still plays
    EXPECT_EQ(engine->getBinauralRenderCount(), before + 1);
    EXPECT_EQ(energy(pull(*engine, block)), 0.0); // second: not rendered at all
    EXPECT_EQ(energy(pull(*engine, block)), 0.0);
    EXPECT_EQ(engine->getBinauralRenderCount(), before + 1);
    impulse = true;
    EXPECT_GT(energy(pull(*engine, block)), 0.0); // sound again: rendered again
    EXPECT_EQ(engine->getBinauralRenderCount(), before + 2);
}

TEST(AudioEngine, HeadLockedAndAuxChannelsReachTheOutput)
{
    constexpr int block = 64;
    // Even channels lead to the left side and odd ones to the right: 17 gives 0 and 0.25. The aux
    // stage is bypassed by default, so the aux channels arrive unchanged.
    for (int channel : {16, 17, 18, 19})
    {
        testing::internal::CaptureStderr();
        auto engine = makeWithTestSources(offlineSettings(48000.0f, block, 1), channel);
        testing::internal::GetCapturedStderr();
        SpatDecoderQueue* queue = nullptr;
        ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
        static_cast<TestQueue*>(queue)->value = 0.25f;
        queue->play();
        const auto out = pull(*engine, block);
        const bool left = channel % 2 == 0;
        EXPECT_EQ(out[0], left ? 0.25f : 0.0f) << channel;
        EXPECT_EQ(out[1], left ? 0.0f : 0.25f) << channel;
    }
}

TEST(AudioEngine, TheAuxStageReverberatesTheSendWhenNotBypassed)
{
    constexpr int block = 256;
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(44100.0f, block, 1), 20); // mono aux send
    testing::internal::GetCapturedStderr();
    SpatDecoderQueue* queue = nullptr;
    ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
    // Counts rendered blocks, so that the signal below is a single impulse at the first frame of
    // the first block.
    std::atomic<int> blocks{0};
    static_cast<TestQueue*>(queue)->signal = [&](int frame)
    { return frame == 0 && blocks.load() == 0 ? 1.0f : 0.0f; };
    queue->play();
    ASSERT_EQ(engine->setAuxStageBypass(false), EngineError::Success);
    std::vector<float> left;
    // Six blocks of 256 make 1536 frames, enough to contain the first echo at frame 1116, which
    // falls in the fifth block.
    for (int b = 0; b < 6; ++b, ++blocks)
    {
        const auto out = pull(*engine, block);
        for (int i = 0; i < block; ++i)
            left.push_back(out[2 * i]);
    }
    // The mono send goes to both sides: left = 0.70710677 dry at 0, then the first echo at 1116.
    EXPECT_EQ(left[0], 0.70710677f);
    for (int i = 1; i < 1116; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_NE(left[1116], 0.0f);

    // Out-of-range parameters are clamped to 0 to 1 rather than refused: 2 is stored as 1 and -4
    // as 0. A NaN also returns Success and leaves parameter 1 at 0.
    EXPECT_EQ(engine->setAuxStageParameter0(2.0f), EngineError::Success);
    EXPECT_EQ(engine->getAuxStageParameter0(), 1.0f);
    EXPECT_EQ(engine->getAuxStageParameter1(), 0.0f);
    EXPECT_EQ(engine->setAuxStageParameter1(NAN), EngineError::Success);
    EXPECT_EQ(engine->getAuxStageParameter1(), 0.0f);
    engine->setAuxStageParameter2(0.3f);
    engine->setAuxStageParameter3(-4.0f);
    EXPECT_EQ(engine->getAuxStageParameter2(), 0.3f);
    EXPECT_EQ(engine->getAuxStageParameter3(), 0.0f);
}

TEST(AudioEngine, PoolsAreClampedAndRunOutWithMinusTwo)
{
    AudioEngineSettings s = offlineSettings();
    // Counts of 0 or less become one decoder for the queue and file pools, but none for objects
    // and virtualizers.
    s.numSpatDecoderQueues = 0;
    s.numSpatDecoderFiles = -3;
    s.numAudioObjects = -5;
    s.numSpeakersVirtualizers = -1;
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(s);
    testing::internal::GetCapturedStderr();

    SpatDecoderQueue* q1 = nullptr;
    // The made-up address shows that an exhausted pool sets the out pointer to null, unlike a
    // failed engine creation, which leaves it alone.
    SpatDecoderQueue* q2 = reinterpret_cast<SpatDecoderQueue*>(0x1);
    EXPECT_EQ(engine->createSpatDecoderQueue(&q1), EngineError::Success);
    EXPECT_EQ(engine->createSpatDecoderQueue(&q2), EngineError::PoolExhausted);
    EXPECT_EQ(q2, nullptr);
    SpatDecoderFile* f1 = nullptr;
    SpatDecoderFile* f2 = nullptr;
    EXPECT_EQ(engine->createSpatDecoderFile(&f1, 0), EngineError::Success);
    EXPECT_EQ(engine->createSpatDecoderFile(&f2, 0), EngineError::PoolExhausted);
    AudioObject* o = reinterpret_cast<AudioObject*>(0x1);
    EXPECT_EQ(engine->createAudioObject(&o, 0), EngineError::PoolExhausted);
    EXPECT_EQ(o, nullptr);
    const unsigned ids[] = {8};
    SpeakersVirtualizer* v = nullptr;
    EXPECT_EQ(engine->createSpeakersVirtualizer(&v, ids, 0), EngineError::PoolExhausted);
    EXPECT_EQ(engine->createSpatDecoderQueue(nullptr), EngineError::InvalidParameter);

    // A source given back is reset and can be handed out again.
    auto* first = q1;
    engine->destroySpatDecoderQueue(q1);
    EXPECT_EQ(q1, nullptr);
    EXPECT_EQ(static_cast<TestQueue*>(first)->resets.load(), 1);
    EXPECT_EQ(engine->createSpatDecoderQueue(&q1), EngineError::Success);
    EXPECT_EQ(q1, first);

    // The exported engine hands out its own queue decoders, one per pool entry.
    AudioEngineSettings oneQueue = offlineSettings();
    oneQueue.numSpatDecoderQueues = 1;
    testing::internal::CaptureStderr();
    auto exported = makeExported(oneQueue);
    testing::internal::GetCapturedStderr();
    SpatDecoderQueue* made = nullptr;
    EXPECT_EQ(exported->createSpatDecoderQueue(&made), EngineError::Success);
    EXPECT_NE(made, nullptr);
    SpatDecoderQueue* none = reinterpret_cast<SpatDecoderQueue*>(0x1);
    EXPECT_EQ(exported->createSpatDecoderQueue(&none), EngineError::PoolExhausted);
    EXPECT_EQ(none, nullptr);
    exported->destroySpatDecoderQueue(made);
}

TEST(AudioEngine, AVirtualizerTakesOneObjectPerDistinctIdOrGivesThemAllBack)
{
    AudioEngineSettings s = offlineSettings();
    s.numAudioObjects = 3;
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(s);
    testing::internal::GetCapturedStderr();
    EngineStats stats;

    // The list is read up to the first id that is no speaker, here 8, so the 3 behind it is not
    // reached; the repeated 1 counts once. That leaves 0, 1 and 2, which need exactly the three
    // objects in the pool.
    const unsigned ids[] = {0, 1, 1, 2, 8, 3};
    SpeakersVirtualizer* v = nullptr;
    ASSERT_EQ(engine->createSpeakersVirtualizer(&v, ids, 7), EngineError::Success);
    auto* tv = static_cast<TestVirtualizer*>(v);
    EXPECT_EQ(tv->ids, (std::vector<unsigned>{0, 1, 2}));
    ASSERT_EQ(tv->objects.size(), 3u);
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsInUse, 3u);
    engine->destroySpeakersVirtualizer(v);
    // The test virtualizer keeps its list of objects, so the test hands them back itself to refill
    // the pool.
    for (AudioObject* o : tv->objects)
        engine->destroyAudioObject(o);

    // Only two objects free: -2, and both are free again afterwards.
    AudioObject* held = nullptr;
    // Holding one of three leaves two for three speakers. The count of 1 afterwards is the held
    // object alone, so the two others were returned.
    ASSERT_EQ(engine->createAudioObject(&held, 0), EngineError::Success);
    ASSERT_EQ(engine->createSpeakersVirtualizer(&v, ids, 7), EngineError::PoolExhausted);
    EXPECT_EQ(v, nullptr);
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsInUse, 1u);

    // An id list that starts with a non-speaker id is empty; a null list is refused.
    const unsigned empty[] = {9};
    ASSERT_EQ(engine->createSpeakersVirtualizer(&v, empty, 1), EngineError::Success);
    EXPECT_TRUE(static_cast<TestVirtualizer*>(v)->ids.empty());
    SpeakersVirtualizer* second = nullptr;
    // A null list is refused before the pool is looked at, while the valid list then finds no
    // virtualizer left; it needs no object, so objects cannot be the cause.
    EXPECT_EQ(engine->createSpeakersVirtualizer(&second, nullptr, 1), EngineError::InvalidParameter);
    EXPECT_EQ(engine->createSpeakersVirtualizer(&second, empty, 1), EngineError::PoolExhausted);
}

TEST(AudioEngine, StatsCountSourcesInUseAndPlaying)
{
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings());
    testing::internal::GetCapturedStderr();
    AudioObject* a = nullptr;
    AudioObject* b = nullptr;
    SpatDecoderQueue* q = nullptr;
    engine->createAudioObject(&a, 0);
    engine->createAudioObject(&b, 0);
    engine->createSpatDecoderQueue(&q);
    // Only a and the queue are started, so b counts as in use but not as playing.
    a->play();
    q->play();
    pull(*engine, 256);
    EngineStats stats;
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsInUse, 2u);
    EXPECT_EQ(stats.audioObjectsPlaying, 1u);
    EXPECT_EQ(stats.queueDecodersInUse, 1u);
    EXPECT_EQ(stats.queueDecodersPlaying, 1u);
    EXPECT_EQ(stats.fileDecodersInUse, 0u);
    EXPECT_GE(stats.lastBlockMs, 0.0f);
    engine->getStats(nullptr);
}

TEST(AudioEngine, TheDecoderThreadExistsOnlyWhenFilesOrObjectsAskForIt)
{
    // The thread needs both the setting and a requested count above 0. The first case shows that
    // the requested count decides: the file pool still holds one decoder there, yet no thread is
    // made.
    struct Case
    {
        bool use;
        int files, objects;
        bool thread;
    } cases[] = {{true, 0, 0, false}, {true, 1, 0, true}, {true, 0, 2, true}, {false, 1, 2, false}};
    for (const auto& c : cases)
    {
        AudioEngineSettings s = offlineSettings();
        s.useDecoderThread = c.use;
        s.numSpatDecoderFiles = c.files;
        s.numAudioObjects = c.objects;
        testing::internal::CaptureStderr();
        auto engine = makeWithTestSources(s);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(engine->hasDecoderThread(), c.thread);
        // The file pool holds one decoder all the same.
        SpatDecoderFile* f = nullptr;
        EXPECT_EQ(engine->createSpatDecoderFile(&f, 0), EngineError::Success);
    }
}

TEST(AudioEngine, ListenerChangesReachEveryPooledSourceAndBadValuesAreIgnored)
{
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings());
    testing::internal::GetCapturedStderr();
    SpatDecoderQueue* q = nullptr;
    engine->createSpatDecoderQueue(&q);
    auto* source = static_cast<TestQueue*>(q);

    engine->setListenerRotation(90.0f, 0.0f, 0.0f);
    engine->setListenerPosition({1.0f, 2.0f, 3.0f});
    engine->setObjectScale(2.0f);
    engine->setObjectScale(2.0f); // unchanged: no note
    // The source has been told already, before a block is rendered.
    EXPECT_EQ(source->rotationNotes.load(), 1);
    EXPECT_EQ(source->positionNotes.load(), 1);
    EXPECT_EQ(source->scaleNotes.load(), 1);

    // The rotation is applied at the next block; the getters report what was applied.
    EXPECT_EQ(engine->getListenerRotation(), (QLQuat{0, 0, 0, 1}));
    pull(*engine, 256);
    // 0.017453292 turns degrees into radians. Yaw is the setter's first argument but fromEuler's
    // second; using the same conversion lets the results be compared exactly.
    const QLQuat expected = QLQuat::fromEuler(0.0f, 90.0f * 0.017453292f, 0.0f);
    EXPECT_EQ(engine->getListenerRotation(), expected);
    const Vector3 forward = engine->getListenerForward();
    EXPECT_NEAR(forward.x, 1.0f, 1e-6f); // yaw 90 degrees looks to the right (+x)
    EXPECT_NEAR(forward.z, 0.0f, 1e-6f);
    EXPECT_NEAR(engine->getListenerUp().y, 1.0f, 1e-6f);

    engine->setListenerRotation(NAN, 0.0f, 0.0f);
    engine->setListenerRotation(QLQuat{INFINITY, 0, 0, 1});
    engine->setListenerRotation(Vector3{NAN, 0, 1}, Vector3{0, 1, 0});
    engine->setListenerPosition({0, NAN, 0});
    engine->setObjectScale(NAN);
    EXPECT_EQ(source->rotationNotes.load(), 1);
    EXPECT_EQ(source->positionNotes.load(), 1);
    pull(*engine, 256);
    EXPECT_EQ(engine->getListenerRotation(), expected);
    const Vector3 p = engine->getListenerPosition();
    EXPECT_EQ(p.y, 2.0f);
    // A scale of -1 is raised to a tiny positive floor rather than refused, so the stored scale
    // stays above zero.
    engine->setObjectScale(-1.0f);
    EXPECT_EQ(engine->getObjectScale(), 1e-8f);

    engine->setListenerRotation(Vector3{0, 0, 1}, Vector3{0, 1, 0});
    pull(*engine, 256);
    EXPECT_EQ(engine->getListenerRotation(), QLQuat::lookRotation({0, 0, 1}, {0, 1, 0}));
}

TEST(AudioEngine, VirtualSpeakerRenderingAcceptsAVirtualSpeakerPosition)
{
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(48000.0f, 256, 0));
    testing::internal::GetCapturedStderr();
    // Mode 0 renders through virtual speakers; the engine in the defaults test answered this call
    // with NotSupported.
    EXPECT_EQ(engine->setVirtualSpeakerPosition(true, {0.1f, 0, 0}), EngineError::Success);
    EXPECT_TRUE(engine->isVirtualSpeakerPositionEnabled());
    EXPECT_EQ(engine->setVirtualSpeakerPosition(true, {NAN, 0, 0}), EngineError::InvalidParameter);
    // A file source mixes into speaker 0; the speakers reach the output.
    SpatDecoderFile* f = nullptr;
    ASSERT_EQ(engine->createSpatDecoderFile(&f, 0), EngineError::Success);
    f->play();
    double energy = 0.0;
    for (int b = 0; b < 4; ++b)
        for (float v : pull(*engine, 256))
        {
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
    EXPECT_GT(energy, 0.0);
}

TEST(AudioEngine, ASlowBlockPostsEventZeroOnTheEventThread)
{
    EventLog log; // outlives the engine and its event thread
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(48000.0f, 64, 2)); // 1.33 ms per block
    testing::internal::GetCapturedStderr();
    engine->setEventCallback(&EventLog::callback, &log);
    pull(*engine, 64); // an idle block is far inside its budget
    AudioObject* o = nullptr;
    engine->createAudioObject(&o, 0);
    // Sleeping 5 ms in the render hook exceeds the budget of 64 / 48000 s = 1.33 ms. The object is
    // not even played: rendering alone runs the hook.
    static_cast<TestObject*>(o)->renderHook = [](int) { std::this_thread::sleep_for(5ms); };
    pull(*engine, 64);
    // The event arrives on another thread, so the test has to wait for it; without this the list
    // might still be empty.
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.snapshot().front(), 0);
    EXPECT_EQ(log.threads.front(), "QLN: EventHandl");
    EngineStats stats;
    engine->getStats(&stats);
    EXPECT_GE(stats.lastBlockMs, 5.0f);
}

TEST(AudioEngine, TheAudioPathRunsWithFlushToZeroAndRestoresTheCallersMode)
{
    testing::internal::CaptureStderr();
    auto engine = makeExported(offlineSettings(48000.0f, 64, 1));
    testing::internal::GetCapturedStderr();
    // Static so that the lambda below can reach it without a capture; only a lambda that captures
    // nothing converts to a plain function pointer.
    static std::uint32_t seen = 0;
    engine->setMixCallback([](float**, int, int, void*) { seen = Platform::readMxcsr(); }, nullptr);
    const std::uint32_t before = Platform::readMxcsr();
    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x40) on this thread, so finding them
    // set inside the callback must be the engine's doing.
    Platform::writeMxcsr(before & ~(0x8000u | 0x40u));
    pull(*engine, 64);
    EXPECT_EQ(seen & 0x8040u, 0x8040u);
    EXPECT_EQ(Platform::readMxcsr() & 0x8040u, 0u);
    // Puts back the mode the thread had before, so later tests are not affected.
    Platform::writeMxcsr(before);
}

TEST(AudioEngine, LoudnessIsMeasuredWhileOn)
{
    testing::internal::CaptureStderr();
    auto engine = makeWithTestSources(offlineSettings(48000.0f, 1024, 2));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::isinf(engine->getLoudness().momentary));
    engine->enableLoudness(true);
    engine->enableLoudness(true);
    AudioObject* o = nullptr;
    ASSERT_EQ(engine->createAudioObject(&o, 0), EngineError::Success);
    // A 1 kHz sine of amplitude 0.1 on the left only: 20 log10(0.1) - 3.01 = -23.01 LUFS (the
    // K-weighting's gain at 1 kHz is what the -0.691 dB of the loudness formula takes back).
    std::atomic<long> frame{0};
    static_cast<TestObject*>(o)->signal = [&](int)
    { return 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * frame++ / 48000.0)); };
    o->play();
    for (int b = 0; b < 150; ++b) // 3.2 s: the short-term window is full
        pull(*engine, 1024);
    EngineLoudness l = engine->getLoudness();
    EXPECT_NEAR(l.momentary, -23.01f, 0.1f);
    EXPECT_NEAR(l.shortTerm, -23.01f, 0.1f);
    EXPECT_NEAR(l.integrated, -23.01f, 0.1f);
    engine->resetLoudness();
    engine->enableLoudness(false);
    // Off again, the reading returns to minus infinity, and the pull at the end renders one more
    // block without the meter.
    l = engine->getLoudness();
    EXPECT_TRUE(std::isinf(l.integrated) && l.integrated < 0);
    pull(*engine, 1024);
}
