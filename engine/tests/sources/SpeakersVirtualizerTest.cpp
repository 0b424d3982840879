/*
 * Checks a speakers virtualizer through the real engine, with blocks rendered by hand, so a test
 * decides when queued audio is consumed. Interleaved frames go into one queue per speaker channel;
 * each channel drives an audio object, and the engine mixes these into stereo output. Id 7
 * bypasses the spatial rendering, so tests that need exact output values feed that speaker. The
 * fixture tracks one virtualizer at a time, and a test that destroys it early must null the
 * fixture's pointer.
 */
#include "AudioObjectTestSupport.h"
#include "SpeakersVirtualizerImpl.h"
#include "testsupport/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

using namespace QLN;
using namespace objecttest;
using sourcetest::EventLog;

namespace
{
// Frames per engine block; a stereo block is therefore 512 floats, the unit behind the output
// indices below.
constexpr int kBlock = 256;

class VirtualizerFixture : public testing::Test
{
  protected:
    void SetUp() override { engine = sourcetest::makeEngine(objectSettings(10, kBlock, 48000.0f, 2)); }
    void TearDown() override
    {
        if (virtualizer != nullptr)
        {
            // The member keeps its old address after this call, which is harmless here because the
            // fixture is ending. Tests that destroy mid-way have to null it, or this would destroy
            // the virtualizer a second time.
            SpeakersVirtualizer* v = virtualizer;
            engine->destroySpeakersVirtualizer(v);
        }
    }

    SpeakersVirtualizerImpl* create(std::vector<unsigned> ids, std::uint64_t capacity = 4096)
    {
        // The engine receives a bare pointer without a length, so 99 marks the end of the list. An
        // empty list still passes one element and yields a virtualizer without channels.
        ids.push_back(99);
        SpeakersVirtualizer* made = nullptr;
        // EXPECT, not ASSERT: a fatal assertion can only be used in a function returning void.
        EXPECT_EQ(engine->createSpeakersVirtualizer(&made, ids.data(), capacity), EngineError::Success);
        virtualizer = static_cast<SpeakersVirtualizerImpl*>(made);
        return virtualizer;
    }

    std::vector<float> mix(int blocks)
    {
        // Interleaved stereo, so mix(3) gives 3 * 256 * 2 = 1536 floats, all from a single engine
        // call.
        std::vector<float> out(static_cast<std::size_t>(blocks) * kBlock * 2);
        EXPECT_EQ(engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2), EngineError::Success);
        return out;
    }

    // Declared before the engine and so destroyed after it: a callback holding this address cannot
    // outlive the log while the engine is shutting down.
    EventLog log;
    std::unique_ptr<AudioEngineImpl> engine;
    SpeakersVirtualizerImpl* virtualizer = nullptr;
};

} // namespace

/** value printed with as many significant digits as expected has (expected in plain decimal form). */
std::string printedLike(float value, const std::string& expected)
{
    // Zeros before the first other digit do not count: "-0.9999958" has 7 significant digits,
    // "1.7320533" has 8. "0" has none and is printed with one. A negative zero would print as "-0"
    // and fail against "0".
    int digits = 0;
    bool leading = true;
    for (char ch : expected)
    {
        if (ch < '0' || ch > '9')
            continue;
        if (ch != '0')
            leading = false;
        if (!leading)
            ++digits;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", std::max(digits, 1), static_cast<double>(value));
    return text;
}

TEST(SpeakersVirtualizerPositions, MatchTheTableToTheLastDigit)
{
    // For example, id 0 is (-2 cos a, 0, 2 sin a), id 3 is (-2 cos b, 0, -2 sin b) and id 5 is
    // (-cos a, 0, -sin a). The strings keep the single-precision error visible: 2 cos a is
    // 0.9999958, not 1.
    struct Case
    {
        unsigned id;
        const char *x, *y, *z;
    };
    // Radius 2 (1 for ids 5 and 6) at angles a = 1.0472 and b = 0.3491 radians, in single precision.
    const Case cases[] = {
        {0, "-0.9999958", "0", "1.7320533"},
        {1, "0.9999958", "0", "1.7320533"},
        {2, "0", "0", "2"},
        {3, "-1.8793619", "0", "-0.6841044"},
        {4, "1.8793619", "0", "-0.6841044"},
        {5, "-0.4999979", "0", "-0.8660266"},
        {6, "0.4999979", "0", "-0.8660266"},
        {7, "0", "0", "0"},
        {8, "0", "0", "0"},
    };
    for (const Case& c : cases)
    {
        const Vector3 p = SpeakersVirtualizerImpl::speakerPosition(c.id);
        EXPECT_EQ(printedLike(p.x, c.x), c.x) << c.id;
        EXPECT_EQ(printedLike(p.y, c.y), c.y) << c.id;
        EXPECT_EQ(printedLike(p.z, c.z), c.z) << c.id;
    }
}

TEST_F(VirtualizerFixture, SpeakersArePlacedAndIdSevenGoesDirect)
{
    // The channels become 0, 1, 2, 7 in that order, which puts the direct speaker at channel 3.
    SpeakersVirtualizerImpl* v = create({0, 1, 1, 2, 7});
    ASSERT_EQ(v->getNumChannels(), 4) << "a repeated id gets one channel";
    for (int c = 0; c < v->getNumChannels(); ++c)
    {
        auto* object = static_cast<AudioObjectImpl*>(v->getChannelObject(c));
        const Vector3 expected = SpeakersVirtualizerImpl::speakerPosition(v->getSpeakerId(c));
        EXPECT_EQ(object->getPosition().x, expected.x);
        EXPECT_EQ(object->getPosition().z, expected.z);
        EXPECT_EQ(object->getBusKind(), v->getSpeakerId(c) == 7 ? 2 : 1);
    }
    // Sizes count samples over all channels, not frames: 4 channels of 4096.
    EXPECT_EQ(v->getQueueSize(), 4u * 4096u);
    EXPECT_EQ(v->getFreeSpaceInQueue(), 4u * 4096u);
    EXPECT_EQ(v->getVolume(), 1.0f);

    // Only the direct speaker carries a constant to the output unchanged but for -3 dB: the others are
    // silent here.
    std::vector<float> frames(static_cast<std::size_t>(4 * kBlock * 4), 0.0f);
    // Starts at 3 and steps by 4 to fill channel 3 alone. The 1024 frames outlast the three blocks
    // (768 frames) mixed below, so no underrun disturbs the constant.
    for (std::size_t i = 3; i < frames.size(); i += 4)
        frames[i] = 0.5f;
    int written = -1;
    ASSERT_EQ(v->enqueueData(frames.data(), static_cast<std::uint32_t>(frames.size()), &written, false),
              EngineError::Success);
    EXPECT_EQ(written, static_cast<int>(frames.size()));
    ASSERT_EQ(v->play(), EngineError::Success);
    const std::vector<float> out = mix(3);
    for (float s : out)
        ASSERT_FLOAT_EQ(s, 0.5f * 0.70794576f);
    EXPECT_EQ(v->getPlaybackState(), PlaybackStatePlaying);
    EXPECT_EQ(v->getNumSamplesDequeued(), 0u);
}

TEST_F(VirtualizerFixture, EnqueueCodes)
{
    SpeakersVirtualizerImpl* v = create({0, 1}, 1000);
    std::vector<float> data(4000, 0.1f);
    const std::vector<std::int16_t> pcm(4000, 16384);
    int written = -1;
    // Seven samples do not divide into two channels; the whole call is refused, not just the odd
    // sample.
    EXPECT_EQ(v->enqueueData(data.data(), 7, &written, false), EngineError::PartialFrames);
    EXPECT_EQ(written, 0);
    // A partial fit takes what fits: 1000 frames of each channel.
    EXPECT_EQ(v->enqueueData(pcm.data(), 2400, &written, false), EngineError::Success);
    EXPECT_EQ(written, 2000);
    EXPECT_EQ(v->getFreeSpaceInQueue(), 0u);
    EXPECT_EQ(v->enqueueData(data.data(), 2, &written, false), EngineError::NoRoomInQueue);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(v->enqueueData(data.data(), 2, nullptr, true), EngineError::NoRoomInQueue)
        << "written may be null";
    // The end-of-stream flag was taken from the call above even though its samples were refused.
    EXPECT_TRUE(v->getEndOfStream());

    // A second thread is refused and changes nothing.
    EngineError fromOther = EngineError::Success;
    int otherWritten = -1;
    // This thread enqueued first and is thereby the producer. The other passes false, which would
    // clear the end of the stream if it were honoured, and -1 shows that written is left
    // untouched. Joining first makes the plain variables readable here.
    std::thread other([&] { fromOther = v->enqueueData(data.data(), 2, &otherWritten, false); });
    other.join();
    EXPECT_EQ(fromOther, EngineError::EnqueueFromSecondThread);
    EXPECT_EQ(otherWritten, -1);
    EXPECT_TRUE(v->getEndOfStream());

    // The transport's scheduled and faded forms are not supported.
    EXPECT_EQ(v->playScheduled(10.0f), EngineError::NotSupported);
    EXPECT_EQ(v->pauseWithFade(10.0f), EngineError::NotSupported);
    EXPECT_EQ(v->stopScheduled(10.0f), EngineError::NotSupported);
    EXPECT_EQ(v->playWithFade(10.0f), EngineError::NotSupported);

    // 16-bit samples arrive scaled by 1/32768, on the direct speaker here.
    SpeakersVirtualizer* gone = v;
    engine->destroySpeakersVirtualizer(gone);
    virtualizer = nullptr;
    SpeakersVirtualizerImpl* direct = create({7});
    // 16384 / 32768 = 0.5, then the direct speaker's -3 dB.
    ASSERT_EQ(direct->enqueueData(pcm.data(), 2 * kBlock, &written, false), EngineError::Success);
    direct->play();
    const std::vector<float> out = mix(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f * 0.70794576f);
}

TEST_F(VirtualizerFixture, WithoutChannelsEnqueueFails)
{
    SpeakersVirtualizerImpl* v = create({});
    int written = -1;
    float sample = 0.0f;
    EXPECT_EQ(v->enqueueData(&sample, 1, &written, false), EngineError::OtherFailure);
    EXPECT_EQ(v->getFreeSpaceInQueue(), 0u);
    EXPECT_EQ(v->getQueueSize(), 0u);
    EXPECT_EQ(v->getVolume(), 1.0f);
}

TEST_F(VirtualizerFixture, AfterAnUnderrunEachChannelSitsOutOneBlock)
{
    SpeakersVirtualizerImpl* v = create({7});
    v->setEventCallback(&EventLog::record, &log);
    std::vector<float> block(kBlock, 0.5f);
    int written = 0;
    v->play();
    // Half a block queued: short, so an underrun, and the channel skips this block.
    ASSERT_EQ(v->enqueueData(block.data(), kBlock / 2, &written, false), EngineError::Success);
    std::vector<float> out = mix(1);
    // Event 1 reports the underrun. The log is waited on because the callback may come after the
    // mix has returned.
    EXPECT_TRUE(log.waitFor(1, 2000));
    for (float s : out)
        ASSERT_EQ(s, 0.0f);
    // A short block consumes nothing: the 128 frames are still queued.
    EXPECT_EQ(v->getChannelFill(0), static_cast<std::uint64_t>(kBlock / 2));
    // Topped up: the next block plays what is queued.
    ASSERT_EQ(v->enqueueData(block.data(), kBlock, &written, false), EngineError::Success);
    out = mix(1);
    EXPECT_FLOAT_EQ(out[0], 0.5f * 0.70794576f);
    EXPECT_FLOAT_EQ(out[2 * kBlock - 1], 0.5f * 0.70794576f);

    // With the end of the stream set, the rest plays out without an underrun, then silence.
    log.take();
    v->setEndOfStream(true);
    out = mix(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f * 0.70794576f);
    // Frame 384 of the output, well past the 128 frames that were left.
    EXPECT_EQ(out[2 * kBlock + 2 * (kBlock / 2)], 0.0f);
    // Gives a late callback time to arrive, since an event's absence is being checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::vector<int> seen = log.take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0);
}

TEST_F(VirtualizerFixture, FlushEmptiesTheQueuesAndWaitsAtMostASecond)
{
    SpeakersVirtualizerImpl* v = create({0, 1});
    std::vector<float> data(1000, 0.1f);
    int written = 0;
    ASSERT_EQ(v->enqueueData(data.data(), 1000, &written, true), EngineError::Success);

    // No device runs the engine here: the request is not taken, and the flush resets by itself.
    const auto start = std::chrono::steady_clock::now();
    v->flushQueue();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the flush really waited for an audio thread before giving up.
    EXPECT_GT(seconds, 0.95);
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(v->getFreeSpaceInQueue(), v->getQueueSize());
    EXPECT_FALSE(v->getEndOfStream());

    // With blocks being rendered it returns as soon as the audio thread has taken it.
    ASSERT_EQ(v->enqueueData(data.data(), 1000, &written, true), EngineError::Success);
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            std::vector<float> out(2 * kBlock);
            while (running.load())
            {
                engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const auto again = std::chrono::steady_clock::now();
    v->flushQueue();
    const double quick = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    running.store(false);
    audio.join();
    // Well under the one-second limit, so the flush must have been answered and not timed out.
    EXPECT_LT(quick, 0.5);
    EXPECT_EQ(v->getFreeSpaceInQueue(), v->getQueueSize());
}

TEST_F(VirtualizerFixture, VolumeReachesEverySpeaker)
{
    SpeakersVirtualizerImpl* v = create({0, 7});
    v->setVolumeDecibels(-6.0f, 0.0f, false);
    mix(1);
    EXPECT_FLOAT_EQ(v->getVolume(), 0.5011872f);
    // 10^(-6/20) = 0.5011872, read from the second speaker's object to show that the virtualizer
    // passed the volume on.
    EXPECT_FLOAT_EQ(v->getChannelObject(1)->getVolume(), 0.5011872f);
}

TEST_F(VirtualizerFixture, ReleasedObjectsKeepNoCallback)
{
    SpeakersVirtualizerImpl* v = create({0, 1, 2});
    // Kept for their addresses, to recognise the objects when the engine hands them out again.
    std::vector<AudioObject*> objects;
    for (int c = 0; c < v->getNumChannels(); ++c)
        objects.push_back(v->getChannelObject(c));
    SpeakersVirtualizer* gone = v;
    engine->destroySpeakersVirtualizer(gone);
    virtualizer = nullptr;
    EngineStats stats;
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsInUse, 0u);
    // The same objects handed out again have no source: playing them is refused, nothing reads the
    // freed channels.
    for (AudioObject* expected : objects)
    {
        AudioObject* o = nullptr;
        ASSERT_EQ(engine->createAudioObject(&o, 1), EngineError::Success);
        // Without this the refusal below could come from an object that never had a callback. Each
        // object stays in use, so the loop receives three different ones.
        EXPECT_EQ(std::find(objects.begin(), objects.end(), o) != objects.end(), true);
        EXPECT_EQ(o->play(), EngineError::NothingOpen);
        (void)expected;
    }
    mix(2);
}

TEST_F(VirtualizerFixture, TheAudioThreadAllocatesNothing)
{
    SpeakersVirtualizerImpl* v = create({0, 1, 2, 3, 4, 5, 6, 7});
    // Fills each channel with 4096 frames, more than the nine blocks rendered here can use, so the
    // count covers normal playback and not underruns.
    std::vector<float> data(8 * 4096, 0.05f);
    int written = 0;
    ASSERT_EQ(v->enqueueData(data.data(), static_cast<std::uint32_t>(data.size()), &written, false),
              EngineError::Success);
    // Rendered outside the count, so that work done once on the first block is not charged to
    // playback.
    mix(1);
    v->play();
    v->setVolume(0.5f, 10.0f, false);
    std::vector<float> out(2 * kBlock);
    long allocations = 0;
    for (int b = 0; b < 8; ++b)
    {
        // Lives for one engine call only; the output buffer is allocated beforehand.
        ombra_test::AllocationCounter counter;
        engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
    // Guards against passing on silence: the last block must carry sound.
    EXPECT_NE(out[0], 0.0f);
}
