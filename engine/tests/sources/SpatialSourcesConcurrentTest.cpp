// Queue and file decoders used from several threads at once, as an application uses them: an audio
// thread pulls blocks, the decoder thread refills, a producer pushes and flushes, and a control thread seeks,
// pauses, turns, closes and reopens and gives sources back to their pools. Run under the thread
// sanitizer by the test script.

#include "SourceTestSupport.h"
#include "SpatDecoderFileImpl.h"
#include "decoders/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace QLN;
using namespace sourcetest;

TEST(SpatialSourcesConcurrent, AudioDecoderProducerAndControlThreadsTogether)
{
    test::ScratchFolder folder;
    const std::string wav = folder.path("ten.wav");
    ASSERT_TRUE(test::run("sox -D -R -n -r 48000 -c 10 -b 16 '" + wav + "' synth 0.5 whitenoise vol 0.3"));

    AudioEngineSettings s = settings(48000.0f, 256, 1, 4096);
    s.useDecoderThread = true;
    auto engine = makeEngine(s);
    SpatDecoderFile* file = nullptr;
    SpatDecoderQueue* queue = nullptr;
    ASSERT_EQ(engine->createSpatDecoderFile(&file, 0), EngineError::Success);
    ASSERT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
    EventLog log;
    file->setEventCallback(&EventLog::record, &log);
    ASSERT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
    file->setLooping(true);
    file->play();
    queue->play();

    std::atomic<bool> done{false};
    std::atomic<SpatDecoderQueue*> pushing{queue};
    std::thread audio(
        [&]
        {
            std::vector<float> out(512);
            while (!done.load())
                engine->getAudioMix(out.data(), 512, 2);
        });
    std::thread producer(
        [&]
        {
            std::vector<float> block(10 * 256, 0.02f);
            for (int i = 0; i < 400 && !done.load(); ++i)
            {
                if (SpatDecoderQueue* q = pushing.load())
                {
                    q->enqueueData(block.data(), static_cast<int>(block.size()), 0);
                    if (i % 9 == 8)
                    {
                        // A flush empties the rings the audio thread reads: only the producer adds to them.
                        q->flushQueue();
                        EXPECT_EQ(q->getFreeSpaceInQueue(0), q->getQueueSize(0));
                    }
                }
                std::this_thread::yield();
            }
        });

    for (int round = 0; round < 60; ++round)
    {
        file->seekToMs(static_cast<float>((round * 53) % 400));
        file->seekToSample(static_cast<SpatDecoderFileImpl*>(file)->getElapsedSamples() + 300);
        file->setRotation(QLQuat::fromEuler(0.0f, 0.05f * round, 0.0f));
        engine->setListenerRotation(5.0f * round, 0.0f, 0.0f);
        file->setFocusEnabled(round % 2 == 0, false);
        file->setVolume(0.8f, 2.0f, round % 3 == 0);
        queue->setAuxLevel(0.1f * (round % 10));
        (void)file->getElapsedMs();
        if (round % 10 == 4)
            file->pauseWithFade(2.0f);
        if (round % 10 == 6)
            file->playWithFade(2.0f);
        if (round % 20 == 9)
        {
            file->close();
            ASSERT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
            file->play();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    producer.join();
    pushing.store(nullptr);
    engine->destroySpatDecoderQueue(queue); // while the audio thread renders
    engine->destroySpatDecoderFile(file);
    done.store(true);
    audio.join();
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(file, nullptr);
}
