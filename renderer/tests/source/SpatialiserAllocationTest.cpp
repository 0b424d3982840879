// A plug-in drives its spatialiser, the listener and the room model from its audio thread: every setter,
// the room update, panner switches with their cross-fades and the reflections of rooms of every order must
// run there without reaching the heap and without throwing.
#include "support/AudioPathRun.h"

#include "renderer/AudioListener.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"
#include "rooms/PhysicsImpl.h"
#include "source/SpatialiserImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace QLN;

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr std::int64_t kMs = 1000000;

// The room model's clock, moved by hand so that every block's update recomputes the reflections.
std::atomic<std::int64_t> now{1000 * kMs};
std::int64_t manualClock() noexcept
{
    return now.load();
}

// Room and source in world units: a 6 x 3 x 8 room around the origin, source and listener inside it.
const Vector3 kRoomFront{0.0f, 0.0f, 1.0f};
const Vector3 kRoomUp{0.0f, 1.0f, 0.0f};
const Vector3 kRoomSize{6.0f, 3.0f, 8.0f};

// The block sizes a host may pass, cycled: full, odd, tiny and empty blocks.
constexpr int kSizes[] = {kBlock, 255, 64, 1, 0, 129};
constexpr int kNumSizes = static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]));
constexpr PannerType kBinauralTypes[] = {PannerType::HrtfHq, PannerType::HrtfStandard, PannerType::Approx,
                                         PannerType::Stereo};

/** A listener, a room model with two rooms and a spatialiser registered with both, as a plug-in sets
    them up. */
struct Scene
{
    Scene(PannerType direct, PannerType reflection, AmbisonicsFormat directFormat,
          AmbisonicsFormat reflectionFormat, int order)
    {
        CoreError err = CoreError::UnknownError;
        listener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
        EXPECT_EQ(err, CoreError::NoError);
        physics = std::make_unique<PhysicsImpl>(1.0f, &manualClock);
        std::unique_ptr<Spatialiser> s =
            CreateSpatialiserUPtr(err, kRate, kBlock, ombra_test::sharedDataWithAllTables(), direct,
                                  reflection, directFormat, reflectionFormat);
        EXPECT_EQ(err, CoreError::NoError);
        spatialiser.reset(static_cast<SpatialiserImpl*>(s.release()));
        if (!listener || !spatialiser)
            return;

        listener->addListener(static_cast<Spatialiser*>(spatialiser.get()));
        listener->addListener(static_cast<Physics*>(physics.get()));
        EXPECT_EQ(physics->addRoom(3), 0);
        EXPECT_EQ(physics->setRoomGeometry(3, {0.0f, 0.0f, 0.0f}, kRoomFront, kRoomUp, kRoomSize), 0);
        RoomProperties room;
        room.brightness = 0.8f;
        room.reflectionScale = 1.0f;
        room.fadeDistance = 10.0f;
        EXPECT_EQ(physics->setRoomProperties(3, room), 0);
        // A second room elsewhere, which never holds source and listener: the update passes it over.
        EXPECT_EQ(physics->addRoom(4), 0);
        EXPECT_EQ(physics->setRoomGeometry(4, {40.0f, 0.0f, 0.0f}, kRoomFront, kRoomUp, kRoomSize), 0);
        EXPECT_EQ(physics->setRoomProperties(4, room), 0);
        EXPECT_EQ(physics->addSpatialiser(spatialiser.get()), 0);
        spatialiser->setReflectionOrder(order);
        spatialiser->setMaxNumReflections(70);
        spatialiser->setDopplerEnabled(true);
        spatialiser->setDirectivityEnabled(true);
        spatialiser->setRoomEnabled(true);
    }

    ~Scene()
    {
        if (!listener || !spatialiser)
            return;
        physics->removeSpatialiser(spatialiser.get());
        listener->removeListener(static_cast<Spatialiser*>(spatialiser.get()));
        listener->removeListener(static_cast<Physics*>(physics.get()));
    }

    std::unique_ptr<AudioListener> listener;
    std::unique_ptr<PhysicsImpl> physics;
    std::unique_ptr<SpatialiserImpl> spatialiser;
};

/** One block of a host's audio callback: the setters it calls, the room update and the rendering, with
    everything moving so that no early-out path is taken. Returns the number of calls that failed. */
int hostBlock(Scene& scene, int block, AudioBuffer<float>& in, AudioBuffer<float>& out,
              const std::vector<float>& interleavedIn, std::vector<float>& interleavedOut)
{
    SpatialiserImpl& s = *scene.spatialiser;
    PhysicsImpl& physics = *scene.physics;
    const float t = static_cast<float>(block);
    int failures = 0;

    // Head tracking and the room, as a control plug-in sets them every block.
    if (block % 3 == 0)
        scene.listener->setRotation(QLQuat::fromEuler(0.05f * t, 0.11f * t, 0.0f));
    else if (block % 3 == 1)
        scene.listener->setRotationEuler({2.0f * t, 6.0f * t, 0.0f});
    else
        scene.listener->setRotation({std::sin(0.1f * t), 0.0f, std::cos(0.1f * t)}, {0.0f, 1.0f, 0.0f});
    scene.listener->setWorldScale(1.0f);
    (void)scene.listener->setSpeedOfSound(340.0f);
    scene.listener->setPosition({0.3f * std::sin(0.2f * t), 0.1f, -0.4f});
    RoomProperties room;
    room.brightness = 0.7f + 0.01f * static_cast<float>(block % 10);
    room.reflectionScale = 0.8f;
    room.gainPositiveY = 0.6f;
    room.gainNegativeY = 0.9f;
    room.fadeDistance = 10.0f;
    failures += physics.setRoomProperties(3, room) != 0;
    failures += physics.setRoomGeometry(3, {0.0f, 0.0f, 0.0f}, kRoomFront, kRoomUp, kRoomSize) != 0;
    failures += physics.setRoomReflectionParameters(3, 0.9f, 0.8f) != 0;
    failures += physics.setRoomParameters(3, 0.9f, 0.8f, 0.7f, 0.9f, 0.6f, 1.0f) != 0;

    // The source moves round the listener while its parameters change.
    if (block % 2 == 0)
        s.setPolarPosition(20.0f * t, 10.0f * std::sin(0.3f * t), 1.5f + std::fabs(std::sin(0.1f * t)));
    else
        s.setPosition({2.0f * std::sin(0.2f * t), 0.2f, 2.5f * std::cos(0.2f * t)});
    if (block % 40 >= 37)
        s.setPosition({20.0f, 0.0f, 3.0f}); // out of both rooms: the reflections are silenced
    s.setDirectivity(15.0f * t, 5.0f, 0.8f, 90.0f + t);
    s.setDirectivity(QLQuat::fromEuler(0.0f, 0.1f * t, 0.0f), 0.6f, 120.0f);
    s.setDopplerLevel(0.1f * static_cast<float>(block % 11));
    s.setAttenuationMode(block % 4);
    s.setAttenuationProperties(1.0f, 50.0f + t, 1.0f + 0.1f * static_cast<float>(block % 5), block % 3 == 0);
    s.setCustomAttenuationGain(0.9f);
    s.setGain(0.8f + 0.01f * t);
    s.setSpread(0.1f * static_cast<float>(block % 10));
    s.setReflectionLevelDecibels(-6.0f + static_cast<float>(block % 7));
    s.setReflectionLevel(s.getReflectionLevel());
    s.setReflectionWeight(0.5f + 0.05f * static_cast<float>(block % 10));
    s.setAuxFlag(block % 2 == 0);
    s.setListenerWorldScale(1.0f);
    s.setDopplerEnabled(true);
    s.setDirectivityEnabled(true);

    // Panner switches: a new type every seven blocks, so that each one lands in the middle of the 100 ms
    // cross-fade of the last; between them a stretch that follows the listener-wide types.
    const PannerType type = kBinauralTypes[(block / 7) % 4];
    const PannerType reflectionType = kBinauralTypes[(block / 5 + 1) % 4];
    const bool follow = (block / 14) % 3 == 2;
    s.setFollowListenerPannerType(follow);
    s.setFollowListenerReflectionPannerType(follow);
    s.setPannerType(type);
    s.setReflectionPannerType(reflectionType);
    s.onPannerTypeChanged(static_cast<int>(kBinauralTypes[(block / 3) % 4]));
    s.onReflectionPannerTypeChanged(static_cast<int>(reflectionType));
    if (block % 23 == 9)
        s.setPannerType(PannerType::Ambisonic); // ignored, also on the audio thread

    // Room sound off for a stretch now and then, so the reflections fade out and back in.
    s.setRoomEnabled(block % 30 < 24);
    failures += physics.update() != 0;
    now += 31 * kMs;

    // Readers of the plug-in's editor and of the room model, which may run here too.
    (void)s.getPosition();
    (void)s.getRelativePosition();
    (void)s.getDirectivity();
    (void)s.getAttenuationGain();
    (void)s.getReflectionLevelDecibels();
    (void)s.getNumReflections();

    // Rendering: the planar pair, then the interleaved and mono forms on every third block.
    const int n = kSizes[block % kNumSizes];
    failures += s.process(in, out, 2, n, block % 5 == 0 ? 100 : block % 2) != 0;
    failures += s.processPanners(out, out, n) != 0;
    if (block % 3 == 0)
    {
        failures += s.processInterleaved(interleavedIn.data(), interleavedOut.data(), 2, 2 * n, 100) != 0;
        failures += s.processMono(interleavedIn.data(), interleavedOut.data(), n) != 0;
    }
    return failures;
}

struct Case
{
    const char* name;
    PannerType direct, reflection;
    AmbisonicsFormat directFormat, reflectionFormat;
    int order;
};

} // namespace

TEST(SpatialiserAllocation, BlocksWithSwitchesRoomsAndReflectionsAllocateNothing)
{
    const Case cases[] = {
        {"binaural, order 1", PannerType::HrtfHq, PannerType::HrtfStandard, AmbisonicsFormat::None,
         AmbisonicsFormat::None, 1},
        {"binaural, order 2", PannerType::HrtfStandard, PannerType::HrtfHq, AmbisonicsFormat::None,
         AmbisonicsFormat::None, 2},
        {"binaural, order 3", PannerType::Stereo, PannerType::Approx, AmbisonicsFormat::None,
         AmbisonicsFormat::None, 3},
        {"third-order ambisonic, order 1", PannerType::Ambisonic, PannerType::Ambisonic,
         AmbisonicsFormat::AmbixThirdOrder, AmbisonicsFormat::AmbixFirstOrder, 1},
        {"second-order ambisonic, order 3", PannerType::Ambisonic, PannerType::Ambisonic,
         AmbisonicsFormat::AmbixSecondOrder, AmbisonicsFormat::AmbixFirstOrder, 3},
    };
    constexpr int kBlocks = 90;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene(c.direct, c.reflection, c.directFormat, c.reflectionFormat, c.order);
        ASSERT_TRUE(scene.spatialiser && scene.listener);
        const int channels = scene.spatialiser->getNumOutputChannels();
        AudioBuffer<float> in(kBlock, 2), out(kBlock, channels);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                in.channels[ch][i] = 0.5f * std::sin(0.05f * static_cast<float>(i * (ch + 1)));
        std::vector<float> interleavedIn(2 * kBlock, 0.25f);
        std::vector<float> interleavedOut(static_cast<std::size_t>(channels) * kBlock, 0.0f);

        int failures = 0;
        int maxReflections = 0;
        int silencedBlocks = 0; // blocks whose source had left both rooms
        double energy = 0.0;
        bool finite = true;
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < kBlocks; ++block)
                {
                    failures += hostBlock(scene, block, in, out, interleavedIn, interleavedOut);
                    const int count = scene.spatialiser->getNumReflections();
                    maxReflections = std::max(maxReflections, count);
                    silencedBlocks += block % 40 == 39 && count == 0;
                    ombra_test::accumulateBlock(out, channels, kSizes[block % kNumSizes], energy, finite);
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(failures, 0);
        // The blocks did render: sound came out, and the room handed reflections of this order over.
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0);
        EXPECT_GE(maxReflections, c.order == 1 ? 6 : 7);
        EXPECT_EQ(silencedBlocks, kBlocks / 40);
    }
}

TEST(SpatialiserAllocation, PannerSwitchesEveryBlockAllocateNothing)
{
    // The hardest switching pattern: a new direct type on every block, so both slots are always fading
    // and each switch replaces the panner that was fading out.
    Scene scene(PannerType::HrtfHq, PannerType::HrtfStandard, AmbisonicsFormat::None, AmbisonicsFormat::None,
                2);
    ASSERT_TRUE(scene.spatialiser && scene.listener);
    SpatialiserImpl& s = *scene.spatialiser;
    AudioBuffer<float> in(kBlock, 1), out(kBlock, 2);
    std::fill(in.channels[0], in.channels[0] + kBlock, 0.3f);

    int failures = 0;
    int switches = 0;
    const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
        [&]
        {
            for (int block = 0; block < 40; ++block)
            {
                const PannerType before = s.getCurrentPannerType();
                s.setPannerType(kBinauralTypes[(block * 3 + 1) % 4]);
                s.setReflectionPannerType(kBinauralTypes[block % 4]);
                failures += scene.physics->update() != 0;
                now += 31 * kMs;
                failures += s.process(in, out, 1, kBlock, 0) != 0;
                failures += s.processPanners(out, out, kBlock) != 0;
                switches += s.getCurrentPannerType() != before;
            }
        });
    EXPECT_EQ(run.allocations, 0);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(switches, 30);
}
