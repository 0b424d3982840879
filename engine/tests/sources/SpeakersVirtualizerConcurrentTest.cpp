// A speakers virtualizer fed by its producer while the audio thread renders and a control thread
// plays, pauses, changes the volume, flushes, and gives virtualizers back to the engine and takes new
// ones (whose objects are the released ones). Run under the thread sanitizer by the test script.

#include "AudioObjectTestSupport.h"
#include "SpeakersVirtualizerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace QLN;
using namespace objecttest;

TEST(SpeakersVirtualizerConcurrent, ProducerAudioAndControlThreadsTogether)
{
    constexpr int kBlock = 256;
    auto engine = sourcetest::makeEngine(objectSettings(16, kBlock, 48000.0f, 2));
    const unsigned ids[] = {0, 1, 2, 3, 4, 5, 7, 99};

    std::atomic<SpeakersVirtualizer*> current{nullptr};
    SpeakersVirtualizer* first = nullptr;
    ASSERT_EQ(engine->createSpeakersVirtualizer(&first, ids, 2048), EngineError::Success);
    current.store(first);
    first->play();

    // The audio thread renders until the control thread has been through its requests (bounded in
    // blocks all the same).
    std::atomic<bool> controlDone{false};
    std::atomic<bool> nonFinite{false};
    std::thread audio(
        [&]
        {
            std::vector<float> out(2 * kBlock);
            for (int b = 0; b < 20000 && !controlDone.load(); ++b)
            {
                engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
                for (float v : out)
                    if (!std::isfinite(v))
                        nonFinite.store(true);
                std::this_thread::yield();
            }
        });

    // The producer: one thread enqueues into whichever virtualizer is current (a new virtualizer takes
    // its first enqueuing thread as its producer).
    // The application keeps its producer off a virtualizer while it gives it back.
    std::mutex inUse;
    std::atomic<int> accepted{0};
    std::thread producer(
        [&]
        {
            std::vector<float> frames(7 * 256);
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
            while (!controlDone.load())
            {
                {
                    std::lock_guard<std::mutex> lock(inUse);
                    SpeakersVirtualizer* v = current.load();
                    int written = 0;
                    if (v != nullptr &&
                        v->enqueueData(frames.data(), static_cast<std::uint32_t>(frames.size()), &written,
                                       false) == EngineError::Success)
                        accepted.fetch_add(written);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

    std::atomic<int> swaps{0};
    std::thread control(
        [&]
        {
            for (int i = 0; i < 36; ++i)
            {
                SpeakersVirtualizer* v = current.load();
                switch (i % 6)
                {
                case 0:
                    v->play();
                    break;
                case 1:
                    v->setVolume(0.5f + 0.1f * static_cast<float>(i % 5), 5.0f, false);
                    break;
                case 2:
                    v->pause();
                    break;
                case 3:
                    v->play();
                    break;
                case 4:
                    v->flushQueue();
                    break;
                default:
                {
                    // A new virtualizer on the released objects; the producer waits meanwhile.
                    std::lock_guard<std::mutex> lock(inUse);
                    current.store(nullptr);
                    engine->destroySpeakersVirtualizer(v);
                    SpeakersVirtualizer* next = nullptr;
                    EXPECT_EQ(engine->createSpeakersVirtualizer(&next, ids, 2048), EngineError::Success);
                    next->play();
                    current.store(next);
                    swaps.fetch_add(1);
                    break;
                }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            controlDone.store(true);
        });

    control.join();
    audio.join();
    producer.join();
    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(accepted.load(), 0);
    EXPECT_GT(swaps.load(), 0);
    SpeakersVirtualizer* last = current.load();
    engine->destroySpeakersVirtualizer(last);
    EngineStats stats;
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsInUse, 0u);
}
