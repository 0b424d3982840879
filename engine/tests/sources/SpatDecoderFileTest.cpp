#include "SourceTestSupport.h"
#include "SpatDecoderFileImpl.h"
#include "TestAssetDecoder.h"
#include "decoders/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

using namespace QLN;
using namespace sourcetest;

namespace
{
constexpr int kBlock = 256;
constexpr int kCapacity = 4096;

/** An offline engine at 48 kHz in ambisonic mode whose file decodes on the audio thread, and a test
    asset whose head-locked left channel (which reaches the output's left channel unchanged) tells
    which asset frame each output sample came from. */
class FileFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        registerTestAssetFormats();
        engine = makeEngine(settings(48000.0f, kBlock, 1, kCapacity));
        SpatDecoderFile* made = nullptr;
        ASSERT_EQ(engine->createSpatDecoderFile(&made, 1), EngineError::Success);
        file = static_cast<SpatDecoderFileImpl*>(made);
        file->setEventCallback(&EventLog::record, &log);
    }
    void TearDown() override
    {
        SpatDecoderFile* f = file;
        engine->destroySpatDecoderFile(f);
    }

    EngineError openAsset(AssetHeader header, ChannelLayout layout = 0, const char* secondMagic = "TRMP")
    {
        bytes[0] = assetBytes(header);
        std::memcpy(header.magic, secondMagic, 4);
        bytes[1] = assetBytes(header);
        IOStream* streams[2] = {new CountedStream(bytes[0]), new CountedStream(bytes[1])};
        return file->open(streams, true, layout);
    }

    /** Renders blocks and returns the left channel. */
    std::vector<float> run(int blocks)
    {
        std::vector<float> out(static_cast<std::size_t>(blocks) * kBlock * 2), left, right;
        engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
        split(out, left, right);
        for (float r : right)
            EXPECT_EQ(r, 0.0f);
        return left;
    }

    std::vector<int> events()
    {
        engine->getEventHandler()->drain(file->getEventClient());
        return log.take();
    }

    std::unique_ptr<AudioEngineImpl> engine;
    SpatDecoderFileImpl* file = nullptr;
    EventLog log;
    std::vector<char> bytes[2];
};

AssetHeader ramp(std::uint32_t frames)
{
    AssetHeader h;
    h.frames = frames;
    return h;
}

/** The output is the ramp from frame first on, sample by sample. */
void expectRamp(const std::vector<float>& left, std::size_t from, std::size_t count, long first)
{
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(left[from + i], rampValue(static_cast<std::uint64_t>(first) + i))
            << "output sample " << from + i;
}
} // namespace

TEST_F(FileFixture, OpenRefusesWhatItCannotPlayAndDestroysTheStreamsItWasGiven)
{
    struct Case
    {
        const char* what;
        AssetHeader header;
        ChannelLayout layout;
        const char* secondMagic;
        EngineError expected;
    };
    AssetHeader unknownLayout = ramp(1000);
    unknownLayout.layout = 29;
    AssetHeader eightChannels = ramp(1000);
    eightChannels.channels = 8;
    eightChannels.layout = 1;
    const std::vector<Case> cases = {
        {"two formats", ramp(1000), 0, "TRM2", EngineError::DecoderNotCreated},
        {"unknown layout asked and reported", unknownLayout, 29, "TRMP",
         EngineError::ChannelLayoutNotResolved},
        {"no layout", ramp(1000), 30, "TRMP", EngineError::ChannelLayoutNotResolved},
        {"10 channels for an 8-channel layout", ramp(1000), 1, "TRMP", EngineError::TooManyChannels},
        {"8 channels for a 10-channel layout", eightChannels, 0, "TRMP", EngineError::TooManyChannels},
    };
    for (const Case& c : cases)
    {
        const int before = CountedStream::destroyed().load();
        EXPECT_EQ(openAsset(c.header, c.layout, c.secondMagic), c.expected) << c.what;
        EXPECT_EQ(CountedStream::destroyed().load() - before, 2) << c.what;
        EXPECT_FALSE(file->isOpen()) << c.what;
    }

    // Not an asset at all; a null stream; a missing file.
    std::vector<char> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ', 'a',
                           'n', 'd', ' ', 'm', 'o', 'r', 'e', ' ', 't', 'e', 'x', 't', '!'};
    IOStream* plain[2] = {new CountedStream(text), new CountedStream(text)};
    EXPECT_EQ(file->open(plain, true, 0), EngineError::DecoderNotCreated);
    IOStream* none[2] = {nullptr, nullptr};
    EXPECT_EQ(file->open(none, false, 0), EngineError::FileOrStreamNotUsable);
    const std::vector<char> asset = assetBytes(ramp(1000));
    const int beforeShared = CountedStream::destroyed().load();
    auto* shared = new CountedStream(asset);
    IOStream* twice[2] = {shared, shared};
    EXPECT_EQ(file->open(twice, true, 0), EngineError::FileOrStreamNotUsable);
    EXPECT_EQ(CountedStream::destroyed().load() - beforeShared, 1); // destroyed once
    EXPECT_EQ(file->open("/nonexistent/asset.wav", 0), EngineError::FileOrStreamNotUsable);

    // Layout 29 takes the layout the decoder reports.
    AssetHeader reported = ramp(1000);
    reported.layout = 0;
    EXPECT_EQ(openAsset(reported, 29), EngineError::Success);
    EXPECT_TRUE(file->isOpen());
    EXPECT_EQ(file->getAssetDurationSamples(), 1000u);
    EXPECT_FLOAT_EQ(file->getAssetDurationMs(), 1000.0f / 48.0f);
    const int before = CountedStream::destroyed().load();
    file->close();
    EXPECT_EQ(CountedStream::destroyed().load() - before, 2);
    EXPECT_EQ(file->getAssetDurationMs(), 0.0f);
}

TEST_F(FileFixture, NothingMovesWhileClosed)
{
    EXPECT_EQ(file->play(), EngineError::NothingOpen);
    EXPECT_EQ(file->playWithFade(10.0f), EngineError::NothingOpen);
    EXPECT_EQ(file->pause(), EngineError::NothingOpen);
    EXPECT_EQ(file->pauseWithFade(10.0f), EngineError::NothingOpen);
    EXPECT_EQ(file->stop(), EngineError::NothingOpen);
    EXPECT_EQ(file->stopScheduled(1.0f), EngineError::NothingOpen);
    EXPECT_EQ(file->seekToMs(10.0f), EngineError::NothingOpen);
    EXPECT_EQ(file->seekToSample(10), EngineError::NothingOpen);
    EXPECT_EQ(file->getElapsedSamples(), 0u);
    EXPECT_EQ(file->getElapsedMs(), 0.0);
    EXPECT_EQ(file->close(), EngineError::Success);
    EXPECT_EQ(file->setPosition({1, 0, 0}), EngineError::NotSupported);
    run(2);
    EXPECT_TRUE(events().empty());

    struct Clamp
    {
        float in, out;
    };
    for (const Clamp& c : {Clamp{2.0f, 1.0f}, Clamp{-1.0f, 0.0f}, Clamp{NAN, 0.0f}})
    {
        file->setAuxLevel(c.in);
        EXPECT_EQ(file->getAuxLevel(), c.out);
        EXPECT_EQ(file->getDeckQueue(0).getAuxLevel(), c.out);
    }
    ASSERT_EQ(file->enableFilter(2, 1), EngineError::Success);
    struct Param
    {
        int param;
        float in, out;
    };
    for (const Param& p :
         {Param{0, 5.0f, 10.0f}, Param{0, 30000.0f, 20000.0f}, Param{1, -1.0f, 0.0f}, Param{2, 9.0f, 5.0f}})
    {
        EXPECT_EQ(file->setFilterParameter(2, p.param, p.in), EngineError::Success);
        EXPECT_EQ(file->getFilterParameter(2, p.param), p.out);
    }
    EXPECT_EQ(file->setFilterParameter(3, 0, 100.0f), EngineError::NotEnabled);
    EXPECT_EQ(file->enableFilter(9, 0), EngineError::NotEnabled);
    file->setSyncIntervalMs(200.0);
    EXPECT_DOUBLE_EQ(file->getSyncIntervalMs(), 200.0);
    file->setSyncToleranceMs(-3.0);
    EXPECT_EQ(file->getSyncToleranceMs(), 0.0);
}

TEST_F(FileFixture, PlaysPausesAndEndsSampleExact)
{
    ASSERT_EQ(openAsset(ramp(3000)), EngineError::Success);
    EXPECT_TRUE(run(2) == std::vector<float>(2 * kBlock, 0.0f)); // stopped: silence
    ASSERT_EQ(file->play(), EngineError::Success);
    std::vector<float> left = run(4);
    expectRamp(left, 0, 4 * kBlock, 0);
    EXPECT_EQ(file->getElapsedSamples(), 4u * kBlock);
    EXPECT_DOUBLE_EQ(file->getElapsedMs(), 4.0 * kBlock / 48.0);

    file->pause();
    left = run(2);
    EXPECT_TRUE(left == std::vector<float>(2 * kBlock, 0.0f));
    file->play();
    left = run(9); // the last frame plays in the eighth block; the ninth finds the queue empty
    expectRamp(left, 0, 3000 - 4 * kBlock, 4 * kBlock);
    for (std::size_t i = 3000 - 4 * kBlock; i < left.size(); ++i)
        ASSERT_EQ(left[i], 0.0f);
    EXPECT_EQ(file->getPlaybackState(), PlaybackStateStopped);
    // play, buffered, pause, play, then the end: stopped and end of asset.
    EXPECT_EQ(events(), (std::vector<int>{5, 2, 5, 5, 5, 3}));

    // Play starts again from the beginning (the return to 0 is a deck swap, faded in).
    file->play();
    left = run(8);
    EXPECT_EQ(file->getDeckSwapCount(), 1u);
    for (int i = 0; i < 8 * kBlock; ++i)
        ASSERT_NEAR(left[static_cast<std::size_t>(i)],
                    rampValue(static_cast<std::uint64_t>(i)) * (i / 4800.0), 2e-7)
            << i;
}

TEST_F(FileFixture, AStopReturnsToTheStartAtOnceAndPlayDoesNotReplayWhereItStopped)
{
    ASSERT_EQ(openAsset(ramp(48000)), EngineError::Success);
    file->play();
    run(20);
    EXPECT_EQ(file->getElapsedSamples(), 20u * kBlock);
    file->stop();
    std::vector<float> left = run(3);
    EXPECT_TRUE(left == std::vector<float>(3 * kBlock, 0.0f));
    EXPECT_EQ(file->getPlaybackState(), PlaybackStateStopped);
    EXPECT_EQ(file->getElapsedSamples(), 0u) << "stopped at the start";
    EXPECT_EQ(file->getDeckSwapCount(), 1u);

    // Only the start is heard, faded in; nothing of where it stopped.
    file->play();
    left = run(8);
    for (int i = 0; i < 8 * kBlock; ++i)
        ASSERT_NEAR(left[static_cast<std::size_t>(i)],
                    rampValue(static_cast<std::uint64_t>(i)) * (i / 4800.0), 2e-7)
            << i;
    EXPECT_EQ(file->getElapsedSamples(), 8u * kBlock);
    EXPECT_EQ(file->getDeckSwapCount(), 1u);
}

TEST_F(FileFixture, LoopsWithoutEndingAndCountsElapsedModuloTheLength)
{
    ASSERT_EQ(openAsset(ramp(1000)), EngineError::Success);
    file->setLooping(true);
    file->play();
    const std::vector<float> left = run(12); // 3072 frames: three wraps
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], rampValue(i % 1000)) << i;
    EXPECT_EQ(file->getElapsedSamples(), 3072u % 1000u);
    EXPECT_EQ(file->getPlaybackState(), PlaybackStatePlaying);
    // The current deck decodes ahead of what is heard, so its wraps are reported as they are decoded.
    const std::vector<int> got = events();
    EXPECT_GE(std::count(got.begin(), got.end(), 4), 3);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 0);
}

TEST_F(FileFixture, AWavFromAPipeLoopsAtTheEndOfItsSamples)
{
    // ffmpeg writing ten channels to a pipe leaves 0xFFFFFFFF as the data size: the asset is what the file
    // holds, so looping wraps at its real end instead of stopping there with an end event.
    test::ScratchFolder folder;
    const std::string wav = folder.path("piped.wav");
    ASSERT_TRUE(
        test::run("(ffmpeg -v error -f lavfi -i sine=frequency=500:sample_rate=48000:duration=0.1 "
                  "-filter_complex \"[0]asplit=10[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9];"
                  "[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9]amerge=inputs=10\" -c:a pcm_s16le -f wav - > '" +
                  wav + "')"));
    ASSERT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
    EXPECT_EQ(file->getAssetDurationSamples(), 4800u);
    file->setLooping(true);
    file->play();
    std::vector<float> out(static_cast<std::size_t>(40 * kBlock * 2));
    engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    EXPECT_EQ(file->getPlaybackState(), PlaybackStatePlaying);
    EXPECT_LT(file->getElapsedSamples(), 4800u);
    const std::vector<int> got = events();
    EXPECT_GE(std::count(got.begin(), got.end(), 4), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 0);
}

TEST_F(FileFixture, AForwardSeekInsideTheBufferSkipsWithoutADecoderSeek)
{
    ASSERT_EQ(openAsset(ramp(48000)), EngineError::Success);
    file->play();
    std::vector<float> left = run(4);
    const long elapsed = rampFrame(left.back()) + 1;
    ASSERT_EQ(elapsed, 4 * kBlock);
    const int seeksBefore = assetDecoderSeeks().load();
    const int skip = 500;
    ASSERT_EQ(file->seekToSample(static_cast<std::uint64_t>(elapsed + skip)), EngineError::Success);
    left = run(20);
    EXPECT_EQ(assetDecoderSeeks().load(), seeksBefore);
    EXPECT_EQ(file->getInBufferSeekCount(), 1u);
    EXPECT_EQ(file->getDeckSwapCount(), 0u);
    // The skipped frames fade out over max(capacity, skip) = 4096 samples (until they run out) while
    // the new position fades in over max(block, skip) = 500 samples.
    for (int i = 0; i < 2 * skip; ++i)
    {
        const double tail =
            i < skip ? rampValue(static_cast<std::uint64_t>(elapsed + i)) * (1.0 - i / 4096.0) : 0.0;
        const double fresh =
            rampValue(static_cast<std::uint64_t>(elapsed + skip + i)) * std::min(1.0, i / 500.0);
        ASSERT_NEAR(left[static_cast<std::size_t>(i)], tail + fresh, 2e-7) << i;
    }
    expectRamp(left, 2 * skip, left.size() - 2 * skip, elapsed + 3 * skip);
    EXPECT_EQ(file->getElapsedSamples(), static_cast<std::uint64_t>(elapsed + skip + 20 * kBlock));
}

TEST_F(FileFixture, BackwardAndFarSeeksSwapDecksWithAHundredMillisecondCrossfade)
{
    ASSERT_EQ(openAsset(ramp(96000)), EngineError::Success);
    file->play();
    std::vector<float> left = run(40);
    struct Case
    {
        const char* what;
        long target;
    };
    int swaps = 0;
    for (const Case& c : {Case{"backward", 1000}, Case{"beyond the buffer", 60000}})
    {
        SCOPED_TRACE(c.what);
        const long elapsed = rampFrame(left.back()) + 1;
        const int seeksBefore = assetDecoderSeeks().load();
        ASSERT_EQ(file->seekToSample(static_cast<std::uint64_t>(c.target)), EngineError::Success);
        left = run(30);
        EXPECT_EQ(file->getDeckSwapCount(), static_cast<std::uint64_t>(++swaps));
        EXPECT_EQ(assetDecoderSeeks().load(), seeksBefore + 1);
        EXPECT_EQ(file->getCurrentDeck(), swaps % 2);
        // The old deck's pause is due 4800 samples after the swap and, like every timed event, takes the
        // whole block in which it falls: the old deck is silent from that block's start (4608) on.
        for (int i = 0; i < 4800; ++i)
        {
            const double out =
                i < 4608 ? rampValue(static_cast<std::uint64_t>(elapsed + i)) * (1.0 - i / 4800.0) : 0.0;
            const double in = rampValue(static_cast<std::uint64_t>(c.target + i)) * (i / 4800.0);
            ASSERT_NEAR(left[static_cast<std::size_t>(i)], out + in, 2e-7) << i;
        }
        expectRamp(left, 4800, left.size() - 4800, c.target + 4800);
        EXPECT_EQ(file->getElapsedSamples(), static_cast<std::uint64_t>(c.target + 30 * kBlock));
    }
}

TEST_F(FileFixture, SeeksFollowAnOutsideClockOncePerIntervalAndNeverForAnUnchangedValue)
{
    ASSERT_EQ(openAsset(ramp(960000)), EngineError::Success);
    file->setSyncMode(1);
    file->setSyncIntervalMs(100.0); // 4800 samples
    file->play();
    auto seeks = [&] { return file->getDeckSwapCount() + file->getInBufferSeekCount(); };

    // The first block with a clock value after the open seeks to it at once.
    file->setExternalClockMs(2000.0);
    run(1);
    EXPECT_EQ(seeks(), 1u);
    run(30);
    // The same value again and again: the deviation grows, but no seek.
    run(60);
    EXPECT_EQ(seeks(), 1u);

    // A clock that moves with the audio stays within the tolerance: no seek.
    double clockMs = file->getElapsedMs();
    for (int b = 0; b < 40; ++b)
    {
        file->setExternalClockMs(clockMs);
        run(1);
        clockMs += kBlock / 48.0;
    }
    EXPECT_EQ(seeks(), 1u);

    // A jumping clock: at most one seek per interval (4800 samples, 18.75 blocks).
    for (int b = 0; b < 75; ++b)
    {
        file->setExternalClockMs(5000.0 + 100.0 * b);
        run(1);
    }
    const auto corrections = seeks() - 1;
    EXPECT_GE(corrections, 3u);
    EXPECT_LE(corrections, 4u);
}

TEST_F(FileFixture, OpensAFileByPathAndByteWindow)
{
    const AssetHeader header = ramp(2000);
    const std::vector<char> asset = assetBytes(header);
    const std::string path = testing::TempDir() + "file_decoder_window.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "PREFIX--";
        out.write(asset.data(), static_cast<std::streamsize>(asset.size()));
        out << "TRAILER";
    }
    EXPECT_EQ(file->open(path.c_str(), 0), EngineError::DecoderNotCreated); // the prefix hides the header
    ASSERT_EQ(file->open(path.c_str(), AssetDescriptor{8, asset.size()}, 0), EngineError::Success);
    file->play();
    expectRamp(run(2), 0, 2 * kBlock, 0);
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------------------
// With the decoder thread

TEST(SpatDecoderFileThreaded, BuffersOnTheDecoderThreadAndSwapsDecksWhilePaused)
{
    registerTestAssetFormats();
    AudioEngineSettings s = settings(48000.0f, kBlock, 1, kCapacity);
    s.useDecoderThread = true;
    auto engine = makeEngine(s);
    ASSERT_TRUE(engine->hasDecoderThread());
    SpatDecoderFile* made = nullptr;
    ASSERT_EQ(engine->createSpatDecoderFile(&made, 0), EngineError::Success);
    auto* file = static_cast<SpatDecoderFileImpl*>(made);
    EventLog log;
    file->setEventCallback(&EventLog::record, &log);
    const std::vector<char> asset = assetBytes(ramp(48000));
    IOStream* streams[2] = {new CountedStream(asset), new CountedStream(asset)};
    ASSERT_EQ(file->open(streams, true, 0), EngineError::Success);
    ASSERT_TRUE(log.waitFor(2, 5000)); // buffered, without a single block rendered

    file->play();
    std::vector<float> out(2 * 8 * kBlock), left, right;
    engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    split(out, left, right);
    expectRamp(left, 0, left.size(), 0);

    // Paused: a backward seek swaps decks on the decoder thread at once; a forward one inside the
    // buffer waits for playback.
    file->pause();
    engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    ASSERT_EQ(file->getPlaybackState(), PlaybackStatePaused);
    file->seekToSample(100);
    for (int i = 0; i < 500 && file->getDeckSwapCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(file->getDeckSwapCount(), 1u);
    EXPECT_EQ(file->getElapsedSamples(), 100u);
    // The decoder thread refills the new deck right after the swap.
    for (int i = 0; i < 500 && file->getDeckQueue(file->getCurrentDeck()).getBufferedFrames() < 2048; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    file->seekToSample(100 + 600);
    EXPECT_EQ(file->getInBufferSeekCount(), 1u);
    EXPECT_EQ(file->getElapsedSamples(), 100u);
    file->play();
    engine->getAudioMix(out.data(), 2 * kBlock, 2);
    EXPECT_EQ(file->getElapsedSamples(), 100u + 600u + kBlock);
    engine->destroySpatDecoderFile(made);
}
