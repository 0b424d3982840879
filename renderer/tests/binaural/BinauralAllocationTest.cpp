// The binaural renderer and the speaker array render on the audio thread and are configured there between
// blocks: neither may reach the heap or throw, at either order, at any rate, for silent stretches, refused
// buffers or any layout and panner.
#include "support/AudioPathRun.h"

#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/SharedData.h"
#include "renderer/SpeakerArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace QLN;

namespace
{

constexpr int kBlock = 256;

// Block sizes cycled through a run: full, odd, tiny and empty blocks, and one longer than the buffer size.
constexpr int kSizes[] = {kBlock, 255, 17, 1, 0, kBlock + 64, 128};
constexpr int kNumSizes = static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]));

void fillNoise(AudioBuffer<float>& buffer, unsigned seed)
{
    unsigned state = seed;
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int i = 0; i < buffer.numSamples; ++i)
        {
            state = state * 1664525u + 1013904223u;
            buffer.channels[c][i] = 0.3f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
}

} // namespace

TEST(BinauralAllocation, AmbiBinauralRendererAtBothOrdersAllocatesNothing)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        CoreError err = CoreError::UnknownError;
        auto renderer = CreateAmbiBinauralRendererUptr(err, rate, kBlock, AmbisonicsFormat::AmbixSecondOrder);
        ASSERT_EQ(err, CoreError::NoError);
        AudioBuffer<float> sound(kBlock + 64, 16), silence(kBlock + 64, 16), out(kBlock + 64, 3),
            tooFew(kBlock, 9);
        fillNoise(sound, 7u);

        int failures = 0;
        double energy = 0.0;
        bool finite = true;
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < 60; ++block)
                {
                    // The monitoring path picks the order every block; a bad format is refused.
                    const AmbisonicsFormat format = (block / 10) % 2 == 0 ? AmbisonicsFormat::AmbixSecondOrder
                                                                          : AmbisonicsFormat::AmbixThirdOrder;
                    failures += renderer->setAmbisonicsFormat(format) != CoreError::NoError;
                    if (block % 13 == 5)
                        failures += renderer->setAmbisonicsFormat(AmbisonicsFormat::AmbixFirstOrder) !=
                                    CoreError::BadAmbisonicsFormat;
                    // Sound, then silent stretches long enough for the harmonics to be skipped.
                    const bool silent = block % 20 >= 14;
                    const int n = kSizes[block % kNumSizes];
                    failures += renderer->process(silent ? silence : sound, out, n) != CoreError::NoError;
                    if (format == AmbisonicsFormat::AmbixThirdOrder && block % 10 == 3)
                        failures += renderer->process(tooFew, out, n) != CoreError::NotEnoughChannels;
                    else
                        ombra_test::accumulateBlock(out, 2, std::min(n, kBlock), energy, finite);
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0);
    }
}

TEST(BinauralAllocation, SpeakerArrayBlocksAndSettersAllocateNothing)
{
    struct Case
    {
        SpeakerConfiguration configuration;
        PannerType type;
        bool halfRate;
    };
    // Every layout once and every panner type at least once; the 162-point layout with the cheapest panner.
    const Case cases[] = {
        {SpeakerConfiguration::Points18, PannerType::HrtfHq, false},
        {SpeakerConfiguration::Points29, PannerType::HrtfStandard, true},
        {SpeakerConfiguration::Points7, PannerType::Approx, false},
        {SpeakerConfiguration::Points42, PannerType::HrtfStandard, false},
        {SpeakerConfiguration::Points162, PannerType::Stereo, false},
        {SpeakerConfiguration::Points6, PannerType::HrtfHq, true},
    };
    SharedData* shared = ombra_test::sharedDataWithAllTables();
    ASSERT_NE(shared, nullptr);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "configuration " << static_cast<int>(c.configuration) << " panner "
                                        << static_cast<int>(c.type) << " half rate " << c.halfRate);
        CoreError err = CoreError::UnknownError;
        auto array = CreateSpeakerArrayUPtr(err, 48000.0f, kBlock, 1.0f, shared, c.configuration, c.type,
                                            c.halfRate, false);
        ASSERT_EQ(err, CoreError::NoError);
        const int speakers = array->getNumSpeakers();
        AudioBuffer<float> feeds(kBlock + 64, speakers), fewFeeds(kBlock, speakers / 2), out(kBlock + 64, 2),
            mono(kBlock, 1);
        fillNoise(feeds, 11u);
        fillNoise(fewFeeds, 13u);

        double energy = 0.0;
        bool finite = true;
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < 24; ++block)
                {
                    const float t = static_cast<float>(block);
                    Vector3 listener{0.5f * std::sin(0.4f * t), 0.1f * t, 0.5f * std::cos(0.4f * t)};
                    array->setListenerPosition(listener);
                    array->setAttenuationProperties(0.5f, 100.0f + t, 1.0f + 0.1f * t);
                    array->setGain(0.9f + 0.01f * t);
                    const int n = kSizes[block % kNumSizes];
                    array->process(block % 8 == 6 ? fewFeeds : feeds, out, n);
                    ombra_test::accumulateBlock(out, 2, std::min(n, kBlock), energy, finite);
                    if (block % 8 == 7)
                        array->process(feeds, mono, n); // gets nothing: fewer than two outputs
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0);
    }
}
