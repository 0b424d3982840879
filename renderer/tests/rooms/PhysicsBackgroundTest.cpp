// The physics object as the factory builds it: rooms are recomputed on its own thread, audio threads only
// ask for it and take the reflections over at their next block.

#include "renderer/SharedData.h"
#include "rooms/PhysicsImpl.h"
#include "source/SpatialiserImpl.h"
#include "support/AudioPathRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace QLN;

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr std::int64_t kMs = 1000000;
const Vector3 kFront{0.0f, 0.0f, -1.0f};
const Vector3 kUp{0.0f, 1.0f, 0.0f};

// PhysicsImpl is handed only a function to call, so the time it returns has to live at namespace
// scope. No test resets it; they only add to it, so it does not run backwards from one test to the
// next.
std::atomic<std::int64_t> backgroundNow{1000 * kMs};
std::int64_t backgroundClock() noexcept
{
    return backgroundNow.load();
}

/** Waits up to five seconds for the background thread to make condition true. */
bool eventually(const std::function<bool()>& condition)
{
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping. It is called again after each pause and must bear being repeated.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PhysicsBackgroundTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        CoreError err = CoreError::UnknownError;
        shared = CreateSharedDataUPtr(err, kRate, SharedData::HrtfType::None);
        ASSERT_EQ(err, CoreError::NoError);
    }

    // The panner type and the format are each passed twice to the factory. The spatialiser gets a
    // raw pointer to shared, which stays valid because test locals are destroyed before the
    // fixture.
    std::unique_ptr<SpatialiserImpl> makeSpatialiser(PannerType type = PannerType::Stereo,
                                                     AmbisonicsFormat format = AmbisonicsFormat::None)
    {
        CoreError err = CoreError::UnknownError;
        std::unique_ptr<Spatialiser> s =
            CreateSpatialiserUPtr(err, kRate, kBlock, shared.get(), type, type, format, format);
        EXPECT_EQ(err, CoreError::NoError);
        return std::unique_ptr<SpatialiserImpl>(static_cast<SpatialiserImpl*>(s.release()));
    }

    // An ASSERT in here leaves only this helper, not the test that called it. The fade distance of
    // 1 matters: with 0 a room holds nobody and no reflections would appear.
    static void addShoebox(Physics& physics, int id)
    {
        ASSERT_EQ(physics.addRoom(id), 0);
        ASSERT_EQ(physics.setRoomGeometry(id, {0.0f, 0.0f, 0.0f}, kFront, kUp, {4.0f, 3.0f, 5.0f}), 0);
        ASSERT_EQ(physics.setRoomProperties(id, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}), 0);
    }

    std::unique_ptr<SharedData> shared;
};

} // namespace

TEST_F(PhysicsBackgroundTest, TheFactoryRecomputesOnItsOwnThread)
{
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<Physics> made = CreatePhysicsUPtr(err, 1.0f);
    ASSERT_EQ(err, CoreError::NoError);
    auto* impl = dynamic_cast<PhysicsImpl*>(made.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->getUpdateMode(), PhysicsImpl::UpdateMode::Background);

    PhysicsImpl physics(1.0f, &backgroundClock, PhysicsImpl::UpdateMode::Background);
    auto s = makeSpatialiser();
    s->setPosition({0.3f, 0.2f, -0.4f});
    addShoebox(physics, 1);
    const auto recomputations = [&]
    { return physics.inspect([](const RoomModel& m) { return m.getNumRecomputations(); }); };

    // A registration hands the reflections over on the registering thread.
    ASSERT_EQ(physics.addSpatialiser(s.get()), 0);
    // One reflection per wall is there before any update has run. The counter leaves this first
    // delivery out, as it reaches 1 only with the update below.
    EXPECT_EQ(s->getNumReflections(), 6);
    EXPECT_EQ(s->getCurrentRoomId(), 1);

    // The first update after it asks at once; the thread delivers.
    ASSERT_EQ(physics.update(), 0);
    ASSERT_TRUE(eventually([&] { return recomputations() == 1; }));

    // Within 30 whole milliseconds nothing is asked for; after them the thread recomputes the moved source.
    s->setPosition({50.0f, 0.0f, 0.0f});
    backgroundNow += 30 * kMs;
    ASSERT_EQ(physics.update(), 0);
    // That something does not happen cannot be polled for, so the thread gets 20 real milliseconds
    // in which a wrong recomputation would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recomputations(), 1);
    EXPECT_EQ(s->getNumReflections(), 6);
    backgroundNow += 1 * kMs;
    ASSERT_EQ(physics.update(), 0);
    EXPECT_TRUE(eventually([&] { return s->getNumReflections() == 0 && s->getCurrentRoomId() == 0; }));
    EXPECT_EQ(recomputations(), 2);

    // After the removal no recomputation reaches the spatialiser.
    ASSERT_EQ(physics.removeSpatialiser(s.get()), 0);
    // The source goes back into the room, so a recomputation that still reached it would set six
    // reflections instead of 0.
    s->setPosition({0.3f, 0.2f, -0.4f});
    backgroundNow += 100 * kMs;
    ASSERT_EQ(physics.update(), 0);
    // The count rises even with nobody registered. Waiting for it makes sure the recomputation has
    // run before the reflections are checked.
    ASSERT_TRUE(eventually([&] { return recomputations() == 3; }));
    EXPECT_EQ(s->getNumReflections(), 0);
}

TEST_F(PhysicsBackgroundTest, UpdatesAndRenderingAllocateNothingOnTheAudioThread)
{
    PhysicsImpl physics(1.0f, &backgroundClock, PhysicsImpl::UpdateMode::Background);
    auto s = makeSpatialiser(PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder);
    s->setReflectionOrder(3);
    addShoebox(physics, 1);
    ASSERT_EQ(physics.addSpatialiser(s.get()), 0);

    AudioBuffer<float> in(kBlock, 1), out(kBlock, s->getNumOutputChannels());
    for (int k = 0; k < kBlock; ++k)
        in.channels[0][k] = std::sin(0.07f * static_cast<float>(k));
    // Errors are summed as 0 or 1 per call and checked afterwards, since a failing expectation
    // inside the lambda would allocate its own message.
    int failures = 0;
    const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
        [&]
        {
            // At 16 ms per block, the block after a recomputation is 16 ms away from it and skips;
            // the one after that is 32 ms away, past the limit of 30, and asks again.
            for (int b = 0; b < 60; ++b)
            {
                // A recomputation is due every second block.
                backgroundNow += 16 * kMs;
                s->setPosition({0.8f * std::sin(0.2f * static_cast<float>(b)), 0.1f, -0.5f});
                failures += physics.update() != 0;
                failures += s->process(in, out, 1, kBlock, 0) != 0;
                failures += s->processPanners(out, out, kBlock) != 0;
                // Moving the fake clock gives the background thread no time to run; this real
                // pause does.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    EXPECT_EQ(run.allocations, 0);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(failures, 0);
    // At least one recomputation must have happened, or the zero allocations above would describe
    // idle updates only.
    EXPECT_TRUE(eventually(
        [&] { return physics.inspect([](const RoomModel& m) { return m.getNumRecomputations(); }) > 0; }));
    // s is declared after physics and destroyed first, so it has to be unregistered while it still
    // exists.
    physics.removeSpatialiser(s.get());
}

TEST_F(PhysicsBackgroundTest, ConcurrentRoomChangesWhileThirtyTwoSpatialisersRender)
{
    // The factory's physics object (real clock) with 32 spatialisers at order 3, rendered by two audio
    // threads that also call the update every block, while a host thread reshapes and re-weights the room,
    // adds and removes a second one and moves the listener.
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<Physics> physics = CreatePhysicsUPtr(err, 1.0f);
    ASSERT_EQ(err, CoreError::NoError);
    auto* notifications = dynamic_cast<AudioListenerImpl::Listener*>(physics.get());
    ASSERT_NE(notifications, nullptr);
    addShoebox(*physics, 1);

    constexpr int kSources = 32;
    std::vector<std::unique_ptr<SpatialiserImpl>> sources;
    for (int i = 0; i < kSources; ++i)
    {
        sources.push_back(makeSpatialiser());
        SpatialiserImpl& s = *sources.back();
        s.setReflectionOrder(3);
        // The sources stand on an ellipse: i = 8 is a quarter turn and gives (1.2, 0.2, 0). They
        // stay between the walls even at the narrowest width of 4.
        const float a = 6.2831853f * static_cast<float>(i) / kSources;
        s.setPosition({1.2f * std::sin(a), 0.2f, 1.5f * std::cos(a)});
        ASSERT_EQ(physics->addSpatialiser(&s), 0);
    }

    // Each audio thread takes one off when it finishes and the host loop ends at 0, so the room
    // keeps changing for as long as either of them renders.
    std::atomic<int> rendering{2};
    std::thread host(
        [&]
        {
            for (int i = 0; rendering.load() > 0; ++i)
            {
                const float f = 0.5f + 0.05f * static_cast<float>(i % 10);
                physics->setRoomProperties(1, {f, 1.0f, f, 1, 1, f, 1, 1, 10.0f, 0});
                physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, {4.0f * f + 2.0f, 3.0f, 5.0f});
                physics->setRoomParameters(1, f, 1, 1, f, 1, 1);
                physics->setRoomReflectionParameters(1, 1.0f, f);
                physics->addRoom(2);
                physics->setRoomGeometry(2, {1.0f, 0.0f, 0.0f}, kFront, kUp, {4.0f, 3.0f, 5.0f});
                physics->removeRoom(2);
                notifications->onPositionChanged({0.1f * f, 0.0f, 0.0f});
                notifications->onRotationChanged(QLQuat{});
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    std::atomic<bool> finite{true};
    // first is 0 or 1 and the step is 2, so no spatialiser is rendered by both threads, while
    // update() is called by both on the same object.
    const auto audio = [&](int first)
    {
        AudioBuffer<float> in(kBlock, 1), out(kBlock, 2);
        for (int k = 0; k < kBlock; ++k)
            in.channels[0][k] = std::sin(0.05f * static_cast<float>(k));
        bool ok = true;
        for (int b = 0; b < 10; ++b)
            for (int i = first; i < kSources; i += 2)
            {
                SpatialiserImpl& s = *sources[static_cast<std::size_t>(i)];
                physics->update();
                s.process(in, out, 1, kBlock, 0);
                s.processPanners(out, out, kBlock);
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < kBlock; ++k)
                        ok = ok && std::isfinite(out.channels[c][k]);
            }
        if (!ok)
            finite.store(false);
        rendering.fetch_sub(1);
    };
    std::thread audio0(audio, 0), audio1(audio, 1);
    audio0.join();
    audio1.join();
    host.join();
    EXPECT_TRUE(finite.load());
    for (auto& s : sources)
    {
        EXPECT_GT(s->getNumReflections(), 0);
        ASSERT_EQ(physics->removeSpatialiser(s.get()), 0);
    }
}
