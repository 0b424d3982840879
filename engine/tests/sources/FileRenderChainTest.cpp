// A 10-channel WAV (hybrid spatial mix plus head-locked pair) played by the file decoder through
// getAudioMix, against an independent chain built here from the rendering engine's own objects and fed
// with the samples sox reads from the same file.

#include "SourceTestSupport.h"
#include "SpatDecoderFileImpl.h"
#include "decoders/TestFiles.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiDecoder.h"
#include "renderer/AmbiTransformation.h"
#include "renderer/SharedData.h"
#include "renderer/SpeakerArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace QLN;
using namespace sourcetest;

namespace
{
constexpr int kBlock = 1024;
constexpr int kFrames = 12000;
constexpr float kYaw = 40.0f, kPitch = 15.0f, kRoll = -10.0f;

/** The listener's head as the engine's (yaw, pitch, roll) call makes it (orientation document). */
QLQuat head()
{
    const float r = 0.017453292f;
    return QLQuat::fromEuler(-kPitch * r, kYaw * r, -kRoll * r);
}

/** Planar block of `channels` channels from interleaved reference samples, zero past the end. */
void fill(AudioBuffer<float>& block, const std::vector<float>& interleaved, int firstFrame, int n)
{
    block.clear();
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 10; ++c)
        {
            const std::size_t at =
                static_cast<std::size_t>(firstFrame + i) * 10 + static_cast<std::size_t>(c);
            block.channels[c][i] = at < interleaved.size() ? interleaved[at] : 0.0f;
        }
}

/** Ambisonic rendering: head-locked pair aside, hybrid to third order, turned against the head, binaural. */
std::vector<float> ambisonicChain(const std::vector<float>& samples)
{
    CoreError err = CoreError::NoError;
    auto converter =
        CreateAmbiConverterUPtr(err, AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixThirdOrder, false);
    auto transformation = CreateAmbiTransformationUPtr(err, AmbisonicsFormat::AmbixThirdOrder,
                                                       AmbisonicsFormat::AmbixThirdOrder, 48000.0f, kBlock);
    auto binaural = CreateAmbiBinauralRendererUptr(err, 48000.0f, kBlock, AmbisonicsFormat::AmbixThirdOrder);
    EXPECT_EQ(err, CoreError::NoError);
    const QLQuat q = head();
    AudioBuffer<float> in(kBlock, 10), field(kBlock, 16), turned(kBlock, 21), ears(kBlock, 2);
    std::vector<float> out;
    for (int first = 0; first < kFrames; first += kBlock)
    {
        fill(in, samples, first, kBlock);
        std::vector<float> hl[2] = {std::vector<float>(in.channels[8], in.channels[8] + kBlock),
                                    std::vector<float>(in.channels[9], in.channels[9] + kBlock)};
        std::fill(in.channels[8], in.channels[8] + kBlock, 0.0f);
        std::fill(in.channels[9], in.channels[9] + kBlock, 0.0f);
        converter->process(in, field, kBlock);
        transformation->setFocusOrientation(QLQuat{}, 0.0f, 0.0f, false);
        transformation->setRotation(QLQuat{q.x, q.y, q.z, -q.w}, true);
        turned.clear();
        transformation->process(turned, field, kBlock);
        binaural->process(turned, ears, kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            out.push_back(ears.channels[0][i] + hl[0][static_cast<std::size_t>(i)]);
            out.push_back(ears.channels[1][i] + hl[1][static_cast<std::size_t>(i)]);
        }
    }
    return out;
}

/** Virtual speakers: the hybrid field decoded for the turned head onto 29 points, each rendered
    binaurally, and the head-locked pair added. */
std::vector<float> speakerChain(const std::vector<float>& samples)
{
    CoreError err = CoreError::NoError;
    auto decoder =
        CreateAmbiDecoderUPtr(err, kBlock, AmbisonicsFormat::Hybrid8, SpeakerConfiguration::Points29);
    auto shared = CreateSharedDataUPtr(err, 48000.0f, SharedData::HrtfType::StandardFullRate);
    auto speakers =
        CreateSpeakerArrayUPtr(err, 48000.0f, kBlock, 1.0f, shared.get(), SpeakerConfiguration::Points29,
                               PannerType::HrtfStandard, false, false);
    EXPECT_EQ(err, CoreError::NoError);
    speakers->setAttenuationProperties(0.3f, 4.0f, 1.5f);
    decoder->setRotation(head());
    AudioBuffer<float> in(kBlock, 10), feeds(kBlock, 31), ears(kBlock, 2);
    std::vector<float> out;
    for (int first = 0; first < kFrames; first += kBlock)
    {
        fill(in, samples, first, kBlock);
        feeds.clear();
        decoder->setFocusOrientation(QLQuat{}, 0.0f, 0.0f);
        decoder->processAdd(in, feeds, 8, kBlock);
        Vector3 centre;
        speakers->setListenerPosition(centre);
        speakers->process(feeds, ears, kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            out.push_back(ears.channels[0][i] + in.channels[8][i]);
            out.push_back(ears.channels[1][i] + in.channels[9][i]);
        }
    }
    return out;
}

std::vector<float> playThroughEngine(const std::string& path, int renderMode, ChannelLayout layout)
{
    auto engine = makeEngine(settings(48000.0f, kBlock, renderMode, 4096));
    SpatDecoderFile* file = nullptr;
    EXPECT_EQ(engine->createSpatDecoderFile(&file, 1), EngineError::Success);
    engine->setListenerRotation(kYaw, kPitch, kRoll);
    EXPECT_EQ(file->open(path.c_str(), layout), EngineError::Success);
    file->play();
    std::vector<float> out(static_cast<std::size_t>(kFrames + kBlock - kFrames % kBlock) * 2);
    engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    engine->destroySpatDecoderFile(file);
    return out;
}

/** Play, pause, stop, loop and end of a real file, seen through the file's events and position. */
void checkTransport(const std::string& path)
{
    auto engine = makeEngine(settings(48000.0f, kBlock, 1, 4096));
    SpatDecoderFile* file = nullptr;
    ASSERT_EQ(engine->createSpatDecoderFile(&file, 1), EngineError::Success);
    EventLog log;
    file->setEventCallback(&EventLog::record, &log);
    ASSERT_EQ(file->open(path.c_str(), 0), EngineError::Success);
    EXPECT_EQ(file->getAssetDurationSamples(), static_cast<std::uint64_t>(kFrames));
    std::vector<float> out(2 * kBlock);
    auto blocks = [&](int n)
    {
        for (int i = 0; i < n; ++i)
            engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    };
    auto events = [&]
    {
        engine->getEventHandler()->drain(static_cast<SpatDecoderFileImpl*>(file)->getEventClient());
        return log.take();
    };
    file->play();
    blocks(3);
    file->pause();
    blocks(2);
    EXPECT_EQ(file->getElapsedSamples(), 3u * kBlock);
    file->stop();
    blocks(1);
    EXPECT_EQ(file->getPlaybackState(), PlaybackStateStopped);
    EXPECT_EQ(events(), (std::vector<int>{5, 2, 5, 5}));
    file->setLooping(true);
    file->play();
    blocks(30); // 2.5 times the length
    std::vector<int> got = events();
    EXPECT_GE(std::count(got.begin(), got.end(), 4), 2);
    EXPECT_EQ(std::count(got.begin(), got.end(), 3), 0);
    EXPECT_LT(file->getElapsedSamples(), static_cast<std::uint64_t>(kFrames));
    file->setLooping(false);
    blocks(30);
    got = events();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(std::vector<int>(got.end() - 2, got.end()), (std::vector<int>{5, 3}));
    EXPECT_EQ(file->getPlaybackState(), PlaybackStateStopped);
    engine->destroySpatDecoderFile(file);
}

void expectSame(const std::vector<float>& got, const std::vector<float>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        peak = std::max(peak, static_cast<double>(std::fabs(expected[i])));
        worst = std::max(worst, static_cast<double>(std::fabs(got[i] - expected[i])));
    }
    EXPECT_GT(peak, 0.05);
    EXPECT_LE(worst, 1e-6 * std::max(1.0, peak)) << "largest difference " << worst;
}
} // namespace

TEST(FileRenderChain, ATenChannelWavAndQlnPlayAsTheRenderingEnginesOwnChainRendersThem)
{
    test::ScratchFolder folder;
    const std::string wav = folder.path("mix.wav"), raw = folder.path("mix.raw"), wv = folder.path("mix.wv"),
                      qln = folder.path("mix.qln");
    // Eight spatial channels of tones and noise and a head-locked pair of tones, 16-bit; the same mix as
    // .qln: the 42-byte header in front of what wavpack makes of the WAV.
    ASSERT_TRUE(test::run(
        "sox -D -R -n -r 48000 -c 10 -b 16 -e signed-integer -t wavpcm '" + wav +
        "' synth 0.25 whitenoise sine 300 sine 500 pinknoise sine 700 sine 900 brownnoise sine 1100 "
        "sine 440 sine 660 vol 0.4"));
    ASSERT_TRUE(test::run("sox '" + wav + "' -t f32 '" + raw + "'"));
    ASSERT_TRUE(test::run("wavpack -q -f -y '" + wav + "' -o '" + wv + "'"));
    std::vector<std::uint8_t> file;
    test::putText(file, "qlwp");
    test::put16(file, 10);
    test::put16(file, 8);
    test::put16(file, 2);
    file.resize(42, 0);
    const std::vector<std::uint8_t> packed = test::readFile(wv);
    file.insert(file.end(), packed.begin(), packed.end());
    test::writeFile(qln, file);
    const std::vector<float> samples = test::readFloats(raw);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kFrames) * 10);

    const std::vector<float> ambisonic = ambisonicChain(samples), speakers = speakerChain(samples);
    for (const std::string& path : {wav, qln})
    {
        SCOPED_TRACE(path);
        expectSame(playThroughEngine(path, 1, 0), ambisonic);
        expectSame(playThroughEngine(path, 1, 29), ambisonic); // the layout the decoder reports
        expectSame(playThroughEngine(path, 0, 0), speakers);
        checkTransport(path);
    }
}

TEST(FileRenderChain, AnAssetAtAnotherRateSeeksAndCountsInEngineSamples)
{
    // 2 s at 44.1 kHz with a 1 kHz tone on the head-locked left, in a 48 kHz engine: a seek to 1 s of
    // the asset lands on 1 s of engine time, and what plays on is still the tone.
    test::ScratchFolder folder;
    const std::string wav = folder.path("slow.wav");
    ASSERT_TRUE(test::run(
        "sox -D -R -n -r 44100 -c 10 -b 16 '" + wav +
        "' synth 2 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sine 1000 sine 0 vol 0.5"));
    auto engine = makeEngine(settings(48000.0f, kBlock, 1, 4096));
    SpatDecoderFile* file = nullptr;
    ASSERT_EQ(engine->createSpatDecoderFile(&file, 1), EngineError::Success);
    ASSERT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
    EXPECT_EQ(file->getAssetDurationSamples(), 88200u);
    EXPECT_FLOAT_EQ(file->getAssetDurationMs(), 2000.0f);
    file->play();
    std::vector<float> out(2 * kBlock);
    for (int b = 0; b < 4; ++b)
        engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
    ASSERT_EQ(file->seekToSample(44100), EngineError::Success);
    std::vector<float> after(2 * 8 * kBlock), left, right;
    engine->getAudioMix(after.data(), static_cast<int>(after.size()), 2);
    EXPECT_NEAR(static_cast<double>(file->getElapsedSamples()), 48000.0 + 8 * kBlock, 2.0);
    EXPECT_NEAR(file->getElapsedMs(), 1000.0 + 8 * kBlock / 48.0, 0.05);
    split(after, left, right);
    // Past the crossfade the left ear carries the 1 kHz tone at half scale: 48 samples per period.
    const std::vector<float> settled(left.begin() + 5000, left.end());
    double peak = 0.0;
    for (float v : settled)
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    EXPECT_NEAR(peak, 0.5, 0.01);
    int crossings = 0;
    for (std::size_t i = 1; i < settled.size(); ++i)
        crossings += (settled[i - 1] < 0.0f) != (settled[i] < 0.0f) ? 1 : 0;
    EXPECT_NEAR(crossings, 2.0 * settled.size() / 48.0, 2.0);
    engine->destroySpatDecoderFile(file);
}

TEST(FileRenderChain, ALoopingAssetAtAnotherRateWrapsAtItsLengthInEngineSamples)
{
    // 3 s of a slow sawtooth on the head-locked left (it reaches the output's left unchanged), in an engine
    // at the other rate: the sound wraps after exactly 3 s of engine samples, where the falling edge shows,
    // and the position reported afterwards counts from there.
    struct Case
    {
        int assetRate, engineRate;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}})
    {
        SCOPED_TRACE(std::to_string(c.assetRate) + " Hz in " + std::to_string(c.engineRate) + " Hz");
        test::ScratchFolder folder;
        const std::string wav = folder.path("saw.wav");
        ASSERT_TRUE(
            test::run("sox -D -R -n -r " + std::to_string(c.assetRate) + " -c 10 -b 16 '" + wav +
                      "' synth 3 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sine 0 sawtooth 0.3 sine 0 "
                      "vol 0.5"));
        auto engine = makeEngine(settings(static_cast<float>(c.engineRate), kBlock, 1, 4096));
        SpatDecoderFile* file = nullptr;
        ASSERT_EQ(engine->createSpatDecoderFile(&file, 1), EngineError::Success);
        EventLog log;
        file->setEventCallback(&EventLog::record, &log);
        ASSERT_EQ(file->open(wav.c_str(), 0), EngineError::Success);
        file->setLooping(true);
        file->play();
        const int loop = 3 * c.engineRate;
        const int blocks = (loop + c.engineRate / 2) / kBlock; // about half a second past the wrap
        std::vector<float> out(static_cast<std::size_t>(blocks) * kBlock * 2), left, right;
        engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
        split(out, left, right);

        std::size_t edge = 1;
        for (std::size_t i = 1; i < left.size(); ++i)
            if (left[i] - left[i - 1] < left[edge] - left[edge - 1])
                edge = i;
        EXPECT_LT(left[edge] - left[edge - 1], -0.5f);
        EXPECT_EQ(edge, static_cast<std::size_t>(loop));

        const std::uint64_t rendered = static_cast<std::uint64_t>(blocks) * kBlock;
        EXPECT_EQ(file->getElapsedSamples(), rendered % static_cast<std::uint64_t>(loop));
        EXPECT_NEAR(file->getElapsedMs(), (rendered - loop) / (c.engineRate * 0.001), 1e-6);
        EXPECT_EQ(file->getPlaybackState(), PlaybackStatePlaying);
        engine->getEventHandler()->drain(static_cast<SpatDecoderFileImpl*>(file)->getEventClient());
        const std::vector<int> got = log.take();
        EXPECT_GE(std::count(got.begin(), got.end(), 4), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), 3), 0);
        engine->destroySpatDecoderFile(file);
    }
}
