// Audio objects used from several threads at once, as a game engine uses them: the audio thread
// renders blocks, the decoder thread refills, and control threads seek, change the rate, move and turn
// the objects, switch their sources and give them back to the pool. Run under the thread sanitizer by
// the test script; each run is bounded in blocks.

#include "AudioObjectTestSupport.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace QLN;
using namespace objecttest;

namespace
{
constexpr int kBlock = 256;

int noise(float* samples, int numSamples, std::uint64_t numChannels, void*)
{
    thread_local sourcetest::Noise generator;
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples) * numChannels; ++i)
        samples[i] = generator.next();
    return 0;
}

/** Renders blocks on its own thread until told to stop (bounded by a count all the same). */
class AudioThread
{
  public:
    AudioThread(AudioEngineImpl& engine, int blocks)
        : worker(
              [this, &engine, blocks]
              {
                  std::vector<float> out(2 * kBlock);
                  for (int b = 0; b < blocks && !stopRequested.load(); ++b)
                  {
                      engine.getAudioMix(out.data(), static_cast<int>(out.size()), 2);
                      for (float v : out)
                          if (!std::isfinite(v))
                              nonFinite.store(true);
                      rendered.fetch_add(1);
                      std::this_thread::yield();
                  }
                  finished.store(true);
              })
    {
    }
    ~AudioThread()
    {
        stopRequested.store(true);
        worker.join();
    }
    bool running() const { return !finished.load(); }
    /** Returns once the first block is out, so that what the test does next meets a rendering thread. */
    void waitForFirstBlock() const
    {
        while (rendered.load() == 0 && running())
            std::this_thread::yield();
    }

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<int> rendered{0};

  private:
    std::thread worker;
};

} // namespace

TEST(AudioObjectConcurrent, SeeksRatesAndSourceSwitchesWhileTheAudioThreadRenders)
{
    Folder folder;
    ASSERT_TRUE(
        run("sox -n -r 44100 -c 2 -b 16 " + folder.path("stereo.wav") + " synth 0.5 whitenoise vol 0.3"));
    const std::vector<char> blob = pcmBlob(sine(440.0, 0.3f, 12000, 48000.0f), 1, 48000.0f);

    AudioEngineSettings s = objectSettings(4, kBlock);
    s.useDecoderThread = true;
    auto engine = sourcetest::makeEngine(s);
    AudioObject* seeking = nullptr;
    AudioObject* switching = nullptr;
    ASSERT_EQ(engine->createAudioObject(&seeking, 0), EngineError::Success);
    ASSERT_EQ(engine->createAudioObject(&switching, 0), EngineError::Success);
    ASSERT_EQ(seeking->open(folder.path("stereo.wav").c_str()), EngineError::Success);
    seeking->setLooping(true);
    seeking->play();
    switching->setAudioCallback(&noise, 2, nullptr);
    switching->play();

    std::atomic<int> seeks{0}, switches{0}, recycles{0};
    {
        AudioThread audio(*engine, 50000);
        audio.waitForFirstBlock();
        // Seeks (the ring and converter are emptied under the reader), rates and places.
        std::thread seeker(
            [&]
            {
                for (int i = 0; i < 80 && audio.running(); ++i)
                {
                    seeking->seekToMs(static_cast<float>((i * 37) % 400));
                    seeking->setPlaybackRate(0.5f + 0.25f * static_cast<float>(i % 12));
                    seeking->setPosition({std::sin(0.1f * i), 0.0f, std::cos(0.1f * i)});
                    seeking->setRotation(
                        QLQuat::lookRotation({std::sin(0.2f * i), 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}));
                    seeking->setDirectivity({0.5f, static_cast<float>(i % 300)});
                    AttenuationProperties a;
                    a.minDistance = 1.0f + static_cast<float>(i % 3);
                    seeking->setAttenuationProperties(a);
                    seeking->setSpatialised(i % 5 != 0);
                    engine->setListenerRotation(static_cast<float>(i % 360), 0.0f, 0.0f);
                    seeks.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
        // Callback, asset, close and callback again on one object (the writers exclude the renderer).
        std::thread switcher(
            [&]
            {
                for (int i = 0; i < 60 && audio.running(); ++i)
                {
                    if (i % 3 == 0)
                        switching->setAudioCallback(&noise, 1 + static_cast<std::uint64_t>(i % 2), nullptr);
                    else if (i % 3 == 1)
                        switching->open(new MemStream(blob.data(), 0, blob.size()), true);
                    else
                        switching->close();
                    switching->play();
                    switches.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        // Objects taken from and given back to the pool while playing.
        std::thread recycler(
            [&]
            {
                for (int i = 0; i < 12 && audio.running(); ++i)
                {
                    AudioObject* o = nullptr;
                    if (engine->createAudioObject(&o, 0) == EngineError::Success)
                    {
                        o->open(new MemStream(blob.data(), 0, blob.size()), true);
                        o->setPlaybackRate(1.37f);
                        o->play();
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        engine->destroyAudioObject(o);
                        recycles.fetch_add(1);
                    }
                }
            });
        seeker.join();
        switcher.join();
        recycler.join();
        audio.stopRequested.store(true);
        EXPECT_GT(audio.rendered.load(), 0);
        EXPECT_FALSE(audio.nonFinite.load());
    }
    EXPECT_EQ(seeks.load(), 80);
    EXPECT_EQ(switches.load(), 60);
    EXPECT_EQ(recycles.load(), 12);
    engine->destroyAudioObject(seeking);
    engine->destroyAudioObject(switching);
}
