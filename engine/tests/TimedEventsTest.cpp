#include "EngineTestSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace QLN;
using namespace enginetest;
using namespace std::chrono_literals;

namespace
{

/** An offline engine at 48 kHz with blocks of 256 frames and one audio object playing a constant 1
    into the left channel of the direct bus (so the output's left channel shows its state and gain). */
struct TimedEvents : testing::Test
{
    static constexpr int block = 256;

    void SetUp() override
    {
        testing::internal::CaptureStderr();
        engine = std::make_unique<AudioEngineImpl>(offlineSettings(48000.0f, block, 2), testParts());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(engine->createAudioObject(&object, 0), EngineError::Success);
        source = static_cast<TestObject*>(object);
        ASSERT_EQ(object->setEventCallback(&TimedEvents::onEvent, this), EngineError::Success);
    }

    // The engine goes first: its event thread may still be delivering into the members below.
    void TearDown() override
    {
        testing::internal::CaptureStderr();
        engine.reset();
        testing::internal::GetCapturedStderr();
    }

    /** Renders one block; returns the left channel's first and last sample. */
    std::pair<float, float> step()
    {
        std::vector<float> out(2 * block);
        EXPECT_EQ(engine->getAudioMix(out.data(), 2 * block, 2), EngineError::Success);
        return {out[0], out[2 * (block - 1)]};
    }

    static void onEvent(int event, void* user)
    {
        auto* self = static_cast<TimedEvents*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(event);
        self->eventThreads.push_back(std::this_thread::get_id());
    }

    std::vector<int> drainEvents()
    {
        source->transport.getEventHandler()->drain(source->transport.getClient());
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::unique_ptr<AudioEngineImpl> engine;
    AudioObject* object = nullptr;
    TestObject* source = nullptr;
    std::mutex mutex;
    std::vector<int> events;
    std::vector<std::thread::id> eventThreads;
};

} // namespace

TEST_F(TimedEvents, PlayScheduledAt500msFiresInTheBlockHoldingSample24000)
{
    ASSERT_EQ(object->playScheduled(500.0f), EngineError::Success);
    // Sample 24,000 lies in block 93 (frames 23,808 to 24,063).
    for (int b = 0; b < 93; ++b)
        ASSERT_EQ(step().first, 0.0f) << "block " << b;
    EXPECT_EQ(step().first, 1.0f);
    EXPECT_EQ(object->getPlaybackState(), PlaybackStatePlaying);

    // A pause 500 ms after engine time 0.5 s: the block holding sample 48,000 (block 187).
    const std::int64_t now = engine->getEngineClock()->getTicks();
    ASSERT_EQ(now, 94 * block);
    ASSERT_EQ(object->pauseScheduled(500.0f), EngineError::Success);
    const int pauseBlock = static_cast<int>((now + 24000) / block);
    for (int b = 94; b < pauseBlock; ++b)
        ASSERT_EQ(step().first, 1.0f) << "block " << b;
    EXPECT_EQ(step().first, 0.0f);
    EXPECT_EQ(object->getPlaybackState(), PlaybackStatePaused);
}

TEST_F(TimedEvents, VolumeChangesRampOverABlockAndTheLastOneWins)
{
    ASSERT_EQ(object->play(), EngineError::Success);
    step();
    ASSERT_TRUE(object->setVolume(0.5f, 0.0f, false));
    ASSERT_TRUE(object->setVolume(0.25f, 0.0f, false));
    EXPECT_EQ(object->getVolume(), 1.0f); // nothing acts before the next block
    auto [first, last] = step();
    EXPECT_EQ(first, 1.0f);
    EXPECT_NEAR(last, 1.0f - 0.75f * (block - 1) / block, 1e-6f);
    EXPECT_EQ(object->getVolume(), 0.25f);
    EXPECT_EQ(step().first, 0.25f);

    // A 100 ms ramp at 48 kHz spans 4,800 frames; finishing the running ramp first jumps to 0.25.
    ASSERT_TRUE(object->setVolume(1.0f, 100.0f, true));
    step();
    EXPECT_NEAR(source->transport.gain(0).getCurrent(), 0.25f + 0.75f * block / 4800.0f, 1e-6f);
    EXPECT_TRUE(object->setVolumeDecibels(-6.0f, 0.0f, false));
    step();
    EXPECT_NEAR(object->getVolume(), 0.5011872f, 1e-6f);
    EXPECT_NEAR(object->getVolumeDecibels(), -6.0f, 1e-5f);

    // Not a number: refused, nothing changes.
    EXPECT_FALSE(object->setVolume(NAN, 0.0f, false));
    EXPECT_FALSE(object->setVolume(1.0f, NAN, false));
    ASSERT_TRUE(object->setVolume(INFINITY, 0.0f, false));
    step();
    const auto [a, b] = step();
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(b));
}

TEST_F(TimedEvents, StateChangesPostEventFiveOnTheEventThreadOnly)
{
    // Play twice before a block: one play fires, one event.
    object->play();
    object->play();
    step();
    EXPECT_EQ(drainEvents(), std::vector<int>{5});

    // Stopped, then pause and play in one gap: both fire in call order, two more events.
    object->stop();
    step();
    object->pause();
    object->play();
    step();
    EXPECT_EQ(drainEvents(), (std::vector<int>{5, 5, 5, 5}));
    EXPECT_EQ(object->getPlaybackState(), PlaybackStatePlaying);
    std::lock_guard<std::mutex> lock(mutex);
    for (auto id : eventThreads)
        EXPECT_NE(id, std::this_thread::get_id()); // this thread is the audio thread here
}

TEST_F(TimedEvents, NothingScheduledBeforeAClearFires)
{
    ASSERT_EQ(object->playScheduled(10.0f), EngineError::Success);
    source->transport.clear();
    for (int b = 0; b < 5; ++b)
        ASSERT_EQ(step().first, 0.0f);
    EXPECT_EQ(object->getPlaybackState(), PlaybackStatePaused);
}

TEST_F(TimedEvents, The1025thTransportCallWithoutABlockIsRefused)
{
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(i % 2 ? object->pause() : object->play(), EngineError::Success) << i;
    EXPECT_EQ(object->play(), EngineError::OtherFailure);
    EXPECT_FALSE(object->setVolume(0.5f, 0.0f, false));
    step();
    EXPECT_EQ(object->play(), EngineError::Success);
}

TEST_F(TimedEvents, ASourceHandedOutAgainStillReportsItsEvents)
{
    AudioObject* again = object;
    engine->destroyAudioObject(again);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(engine->createAudioObject(&again, 0), EngineError::Success);
    ASSERT_EQ(again, object);
    again->play();
    step();
    EXPECT_EQ(drainEvents(), std::vector<int>{5});
}

TEST_F(TimedEvents, PauseWithFadeRampsDownThenPauses)
{
    object->play();
    step();
    // 10 ms at 48 kHz: 480 frames of ramp, and the pause at the block that holds 10 ms from now.
    ASSERT_EQ(object->pauseWithFade(10.0f), EngineError::Success);
    auto [first, last] = step();
    EXPECT_EQ(first, 1.0f);
    EXPECT_NEAR(last, 1.0f - (block - 1) / 480.0f, 1e-5f);
    step();
    EXPECT_EQ(object->getPlaybackState(), PlaybackStatePaused);
}
