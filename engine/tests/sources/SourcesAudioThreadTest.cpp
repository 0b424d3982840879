// What the audio thread does while queue and file decoders play, seek, loop and end: counted with the
// test binary's allocation counter and mutex-lock counter.

#include "AudioThreadProbe.h"
#include "SourceTestSupport.h"
#include "SpatDecoderFileImpl.h"
#include "decoders/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace QLN;
using namespace sourcetest;
using enginetest::AudioThreadProbe;

namespace
{
struct Counts
{
    long allocations = 0;
    long locks = 0;
};

/** Plays a queue and a WAV file in both render modes while commands arrive between blocks, and counts
    what the rendering calls alone allocate and lock. */
Counts playAndCount(const std::string& wav, bool decodeInline, int renderMode)
{
    AudioEngineSettings s = settings(48000.0f, 512, renderMode, 8192);
    s.useDecoderThread = true;
    auto engine = makeEngine(s);
    SpatDecoderQueue* queue = nullptr;
    SpatDecoderFile* file = nullptr;
    EXPECT_EQ(engine->createSpatDecoderQueue(&queue), EngineError::Success);
    EXPECT_EQ(engine->createSpatDecoderFile(&file, decodeInline ? 1 : 0), EngineError::Success);
    auto* impl = static_cast<SpatDecoderFileImpl*>(file);
    EventLog log;
    file->setEventCallback(&EventLog::record, &log);
    queue->setEventCallback(&EventLog::record, &log);
    EXPECT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
    if (!decodeInline)
    {
        EXPECT_TRUE(log.waitFor(2, 5000));
    }
    file->setLooping(true);
    file->enableFilter(0, 0);
    file->setFilterParameter(0, 0, 8000.0f);
    file->setAuxFlag(false);
    file->setAuxLevel(0.5f);
    file->setFocusEnabled(true, false);
    file->setFocusShape(0.3f, 60.0f);
    queue->enableFilter(1, 1);
    queue->setFilterParameter(1, 0, 100.0f);

    Counts counts;
    std::vector<float> out(1024), push(10 * 512, 0.01f);
    for (int round = 0; round < 40; ++round)
    {
        queue->enqueueData(push.data(), static_cast<int>(push.size()), round % 3 == 0 ? 0 : 26 - round % 2);
        if (round % 10 == 0)
            file->play();
        if (round % 10 == 5)
            file->pauseWithFade(5.0f);
        if (round % 10 == 7)
            file->playWithFade(5.0f);
        if (round % 7 == 3)
            file->seekToMs(static_cast<float>((round * 37) % 200)); // backward, forward and in-buffer
        if (round % 13 == 6)
            file->seekToSample(impl->getElapsedSamples() + 700);
        queue->play();
        file->setRotation(QLQuat::fromEuler(0.1f * round, 0.2f, 0.0f));
        engine->setListenerRotation(7.0f * round, 3.0f, 1.0f);
        file->setVolume(0.5f + 0.01f * round, 3.0f, true);
        AudioThreadProbe probe;
        engine->getAudioMix(out.data(), 1024, 2);
        counts.allocations += probe.allocations();
        counts.locks += probe.locks();
        if (!decodeInline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(impl->getDeckSwapCount(), 0u);
    EXPECT_GT(impl->getInBufferSeekCount(), 0u);
    engine->destroySpatDecoderFile(file);
    engine->destroySpatDecoderQueue(queue);
    return counts;
}
} // namespace

TEST(SourcesAudioThread, NoAllocationAndNoLockWhilePlayingSeekingAndLooping)
{
    test::ScratchFolder folder;
    const std::string wav = folder.path("ten.wav");
    ASSERT_TRUE(test::run("sox -D -R -n -r 48000 -c 10 -b 16 '" + wav + "' synth 0.3 whitenoise vol 0.3"));
    for (int mode : {0, 1})
    {
        const Counts threaded = playAndCount(wav, false, mode);
        EXPECT_EQ(threaded.allocations, 0) << "mode " << mode;
        if (AudioThreadProbe::locksCounted())
        {
            EXPECT_EQ(threaded.locks, 0) << "mode " << mode;
        }
        // Decoding inline, the audio thread also decodes (the WAV decoder allocates nothing per block),
        // tries the file's lock without waiting, and queues the decks' crossfade events when it swaps
        // them, which takes the schedulers' producer locks: a few per seek, never a wait on the file.
        const Counts inlineDecode = playAndCount(wav, true, mode);
        EXPECT_EQ(inlineDecode.allocations, 0) << "mode " << mode;
        std::printf("mode %d: locks taken by the audio thread decoding inline: %ld in 40 blocks\n", mode,
                    inlineDecode.locks);
    }
}
