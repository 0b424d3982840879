/*
 * Checks that the code run inside getAudioMix neither allocates from the heap nor locks a mutex on
 * the calling thread. The first test proves that the probe can see one allocation and one lock,
 * since a zero from a blind probe would mean nothing. The second drives an engine with commands
 * and opens a fresh probe around each render alone, adding its counts to totals that must stay
 * zero.
 */
#include "AudioThreadProbe.h"
#include "EngineTestSources.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace QLN;
using namespace enginetest;

TEST(AudioThreadProbe, SeesAllocationsAndLocks)
{
    std::mutex m;
    // Storing the pointer in a volatile static keeps the compiler from dropping the new/delete
    // pair, which would leave the count at 0.
    static int* volatile kept = nullptr;
    AudioThreadProbe probe;
    kept = new int(3);
    delete kept;
    {
        std::lock_guard<std::mutex> lock(m);
    }
    EXPECT_EQ(probe.allocations(), 1);
    if (AudioThreadProbe::locksCounted())
    {
        // Taking the lock counts once; releasing it adds nothing.
        EXPECT_EQ(probe.locks(), 1);
    }
}

// Every command, timed event and engine path runs here, in both render modes, while the probe
// watches the rendering calls alone.
TEST(AudioThread, RenderingAllocatesNothingAndTakesNoLock)
{
    for (int mode : {0, 1})
    {
        AudioEngineSettings s = offlineSettings(48000.0f, 128, mode);
        s.numAudioObjects = 3;
        testing::internal::CaptureStderr();
        AudioEngineImpl engine(s, testParts(20));
        testing::internal::GetCapturedStderr();
        struct Sink
        {
            static void event(int, void*) {}
            static void mix(float**, int, int, void*) {}
            static void interleaved(float*, int, int, void*) {}
        };
        engine.setEventCallback(&Sink::event, nullptr);
        engine.setMixCallback(&Sink::mix, nullptr);
        engine.setInterleavedMixCallback(&Sink::interleaved, nullptr);
        engine.enableLoudness(true);
        engine.setAuxStageBypass(false);

        SpatDecoderQueue* queue = nullptr;
        SpatDecoderFile* file = nullptr;
        AudioObject* object = nullptr;
        ASSERT_EQ(engine.createSpatDecoderQueue(&queue), EngineError::Success);
        ASSERT_EQ(engine.createSpatDecoderFile(&file, 0), EngineError::Success);
        ASSERT_EQ(engine.createAudioObject(&object, 0), EngineError::Success);
        queue->setEventCallback(&Sink::event, nullptr);
        object->setEventCallback(&Sink::event, nullptr);
        const unsigned ids[] = {0, 1, 8};
        SpeakersVirtualizer* virtualizer = nullptr;
        ASSERT_EQ(engine.createSpeakersVirtualizer(&virtualizer, ids, 4), EngineError::Success);

        std::vector<float> out(256);
        long allocations = 0, locks = 0;
        auto render = [&]
        {
            // Built after the commands have been issued, so what they allocate or lock on this
            // thread stays out of the totals. Each probe starts its lock count at 0, hence the
            // sums.
            AudioThreadProbe probe;
            engine.getAudioMix(out.data(), 256, 2);
            allocations += probe.allocations();
            locks += probe.locks();
        };
        for (int round = 0; round < 20; ++round)
        {
            queue->play();
            file->playScheduled(1.0f);
            object->play();
            object->setVolume(0.5f + 0.01f * round, 5.0f, round % 2 == 0);
            queue->pauseScheduled(3.0f);
            file->stop();
            object->pauseWithFade(2.0f);
            engine.setMasterVolume(0.9f);
            // Muting repeats every 3 rounds and the test tone every 4, so 12 rounds cover each
            // on/off pairing of the two; round 9 has both on.
            engine.setMuted(round % 3 == 0);
            engine.setListenerRotation(10.0f * round, 5.0f, 0.0f);
            engine.setListenerRotation(QLQuat{0, 0, 0, 1});
            engine.setListenerPosition({0.1f * round, 0, 0});
            engine.setObjectScale(1.0f + round);
            engine.setVirtualSpeakerPosition(round % 2 == 0, {0.2f, 0, 0});
            engine.setTestTone(round % 4 == 1, 440.0f, 0.1f);
            engine.setAuxStageParameter1(0.5f);
            render();
            // Renders again with no new commands in between.
            render();
        }
        // Totals over 40 renders, two in each of 20 rounds.
        EXPECT_EQ(allocations, 0) << "mode " << mode;
        if (AudioThreadProbe::locksCounted())
        {
            EXPECT_EQ(locks, 0) << "mode " << mode;
        }
    }
}
