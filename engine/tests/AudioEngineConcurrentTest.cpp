/*
 * Runs the engine on real threads to check two things: destroying it waits for a block still being
 * rendered, and control calls from several threads may overlap with rendering. In the first test
 * an injected device renders on its own thread, and a hook in an audio object holds one block open
 * while the engine is destroyed. In the second, one thread pulls blocks while four others change
 * settings and create and return sources until a shared flag ends them. The tests judge
 * completion, progress and finite output rather than exact samples.
 */
#include "EngineTestSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace QLN;
using namespace enginetest;
using namespace std::chrono_literals;

namespace
{

/** A device whose own thread renders block after block once started, like an audio callback. Its
    stop only asks the thread to end (the thread may still be inside a block); destruction joins. */
class ThreadDevice : public AudioDevice
{
  public:
    ThreadDevice(float rate, int frames, RenderFunction renderFunction)
        : sampleRate(rate), bufferSize(frames), render(std::move(renderFunction)),
          data(static_cast<std::size_t>(2 * frames))
    {
        name = "thread device";
    }
    ~ThreadDevice() override
    {
        // The join must come before the members go: the thread's loop uses render, data and
        // blocks.
        stopFlag = true;
        if (thread.joinable())
            thread.join();
    }
    int start() override
    {
        // A second start keeps the existing thread; assigning over a joinable std::thread would
        // terminate the program.
        if (thread.joinable())
            return 0;
        thread = std::thread(
            [this]
            {
                InterleavedBlock block{data.data(), 2 * bufferSize, bufferSize, 2, false};
                while (!stopFlag.load())
                {
                    render(block, bufferSize);
                    ++blocks;
                }
            });
        return 0;
    }
    int stop() override
    {
        stopFlag = true;
        return 0;
    }
    float getSampleRate() override { return sampleRate; }
    int getBufferSize() override { return bufferSize; }
    int getNumChannels() override { return 2; }

    std::atomic<long> blocks{0};

  private:
    float sampleRate;
    int bufferSize;
    RenderFunction render;
    std::vector<float> data;
    std::atomic<bool> stopFlag{false};
    std::thread thread;
};

} // namespace

TEST(AudioEngineConcurrent, DestructionWaitsForTheBlockInProgress)
{
    EngineParts parts = testParts();
    parts.openDevice = [](float rate, int frames, int, AudioDevice::RenderFunction render, const std::string&,
                          bool) { return std::make_unique<ThreadDevice>(rate, frames, std::move(render)); };
    AudioEngineSettings s = offlineSettings(48000.0f, 256, 2);
    s.deviceType = 0;
    AudioEngine* engine = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(createAudioEngine(&engine, &s, parts), EngineError::Success);
    EXPECT_STREQ(engine->getAudioDeviceName(), "thread device");
    EXPECT_EQ(engine->getNumBuffers(), 1);
    EXPECT_EQ(engine->getOutputLatencySamples(), 256);

    AudioObject* object = nullptr;
    ASSERT_EQ(engine->createAudioObject(&object, 0), EngineError::Success);
    std::atomic<bool> inside{false}, finished{false};
    static_cast<TestObject*>(object)->renderHook = [&](int)
    {
        // Only the first block gets past the exchange and sleeps; later blocks return at once, so
        // finished marks the end of that one block.
        if (inside.exchange(true))
            return;
        std::this_thread::sleep_for(50ms);
        finished = true;
    };
    ASSERT_EQ(engine->start(), EngineError::Success);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The main thread waits until the block is under way, but at most 5 seconds, so a device that
    // never renders fails the test instead of hanging it.
    while (!inside.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(inside.load());
    // The block is expected to be still sleeping here. The hook also refers to locals of this
    // test, so the engine has to be gone before they are.
    QLN_DestroyAudioEngine(&engine);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(engine, nullptr);
}

TEST(AudioEngineConcurrent, ControlThreadsAndTheAudioThreadShareTheEngine)
{
    AudioEngineSettings s = offlineSettings(48000.0f, 64, 1);
    s.numAudioObjects = 8;
    s.useDecoderThread = true;
    testing::internal::CaptureStderr();
    AudioEngineImpl engine(s, testParts(20));
    testing::internal::GetCapturedStderr();
    engine.setAuxStageBypass(false);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0}, bad{0};

    std::thread audio(
        [&]
        {
            // 128 floats are 64 stereo frames, one engine block per call.
            std::vector<float> out(128);
            while (!done.load())
            {
                engine.getAudioMix(out.data(), 128, 2);
                for (float v : out)
                    if (!std::isfinite(v))
                        ++bad;
                ++blocks;
            }
        });
    auto untilDone = [&](auto body)
    {
        // body is copied because the thread outlives this call; done is shared by reference and
        // outlives the thread, which is joined below.
        return std::thread(
            [&, body]
            {
                for (int i = 0; !done.load(); ++i)
                    body(i);
            });
    };
    std::vector<std::thread> control;
    control.push_back(untilDone(
        [&](int i)
        {
            engine.setMasterVolume(0.5f + 0.001f * (i % 100));
            engine.setMuted(i % 7 == 0);
        }));
    control.push_back(untilDone(
        [&](int i)
        {
            engine.setListenerRotation(static_cast<float>(i % 360), 10.0f, 0.0f);
            engine.setListenerPosition({0.01f * (i % 50), 0, 0});
            (void)engine.getListenerRotation();
            (void)engine.getListenerForward();
            engine.setObjectScale(1.0f + (i % 3));
        }));
    control.push_back(untilDone(
        [&](int i)
        {
            AudioObject* o = nullptr;
            // A failed creation only skips this round; the loop tries again.
            if (engine.createAudioObject(&o, 0) != EngineError::Success)
                return;
            o->play();
            o->setVolume(0.1f * (i % 10), 1.0f, i % 2 == 0);
            std::this_thread::yield();
            o->pause();
            engine.destroyAudioObject(o);
        }));
    control.push_back(untilDone(
        [&](int i)
        {
            SpatDecoderQueue* q = nullptr;
            if (engine.createSpatDecoderQueue(&q) == EngineError::Success)
            {
                q->play();
                engine.destroySpatDecoderQueue(q);
            }
            engine.setAuxStageParameter1(0.001f * (i % 1000));
            engine.enableLoudness(i % 2 == 0);
            (void)engine.getLoudness();
            EngineStats stats;
            engine.getStats(&stats);
        }));
    std::this_thread::sleep_for(400ms);
    done = true;
    // The threads are joined before engine leaves scope, since they use it by reference.
    for (auto& t : control)
        t.join();
    audio.join();
    // More than 10 blocks shows that the control calls did not starve the audio thread, so the
    // finite check had real output to look at.
    EXPECT_GT(blocks.load(), 10);
    EXPECT_EQ(bad.load(), 0);
}
