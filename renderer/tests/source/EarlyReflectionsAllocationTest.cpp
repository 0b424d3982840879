// The early-reflection renderer runs its blocks on the spatialiser's audio thread and takes its reflection
// lists from the room update, which may run on an audio thread too: neither side may reach the heap or
// throw, whatever the panner type, the rate mode, the block size or the list.
#include "support/AudioPathRun.h"

#include "blocks/CircularBuffer.h"
#include "blocks/Table.h"
#include "hrtf/SharedDataImpl.h"
#include "renderer/SharedData.h"
#include "source/EarlyReflections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace QLN;

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// Block sizes cycled through the run: full, odd (half-rate rounds down), tiny and empty blocks.
constexpr int kSizes[] = {kBlock, 255, 5, 1, 0, 128};
constexpr int kNumSizes = static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]));

/** A full list of image sources spread round the listener, at distances up to about 40 units. */
std::vector<Reflection> reflectionList(float turn)
{
    std::vector<Reflection> list(EarlyReflections::kMaxReflections);
    for (int j = 0; j < EarlyReflections::kMaxReflections; ++j)
    {
        const float a = 0.37f * static_cast<float>(j) + turn;
        const float d = 1.5f + 0.55f * static_cast<float>(j);
        Reflection& r = list[static_cast<std::size_t>(j)];
        r.position = {d * std::sin(a), 0.3f * std::cos(2.0f * a), d * std::cos(a)};
        r.departure = {std::cos(a), 0.1f, -std::sin(a)};
        r.gain = 0.9f / static_cast<float>(1 + j % 3);
        r.brightness = 0.2f + 0.01f * static_cast<float>(j);
        r.order = 1 + j % 3;
    }
    return list;
}

} // namespace

TEST(EarlyReflectionsAllocation, HandOversSettersAndBlocksAllocateNothing)
{
    struct Case
    {
        PannerType type;
        AmbisonicsFormat format;
        bool halfRate;
    };
    const Case cases[] = {
        {PannerType::HrtfHq, AmbisonicsFormat::None, true},
        {PannerType::HrtfHq, AmbisonicsFormat::None, false},
        {PannerType::HrtfStandard, AmbisonicsFormat::None, true},
        {PannerType::HrtfStandard, AmbisonicsFormat::None, false},
        {PannerType::Approx, AmbisonicsFormat::None, true},
        {PannerType::Stereo, AmbisonicsFormat::None, false},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixFirstOrder, true},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, false},
        {PannerType::Ambisonic, AmbisonicsFormat::Hybrid8, true},
        {PannerType::Ambisonic, AmbisonicsFormat::FumaSecondOrder, false},
    };
    SharedData* shared = ombra_test::sharedDataWithAllTables();
    ASSERT_NE(shared, nullptr);
    const std::vector<Reflection> lists[2] = {reflectionList(0.0f), reflectionList(0.8f)};
    constexpr int kBlocks = 48;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "panner " << static_cast<int>(c.type) << " format "
                                        << static_cast<int>(c.format) << " half rate " << c.halfRate);
        CircularBuffer line(500.0f, kRate);
        Table table(1024);
        table.fillEqualPowerWindow();
        EarlyReflections er(kRate, kBlock, implOf(shared), &line, &table, c.halfRate, c.type, c.format);
        AudioBuffer<float> out(kBlock, er.getNumChannels());
        std::vector<float> source(kBlock);
        for (int i = 0; i < kBlock; ++i)
            source[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.07f * static_cast<float>(i));
        DirectivityParameters directivity;
        directivity.coverageAngle = 90.0f;
        directivity.effectLevel = 0.7f;

        int failures = 0;
        double energy = 0.0;
        bool finite = true;
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < kBlocks; ++block)
                {
                    const float t = static_cast<float>(block);
                    // The room update: full lists, shorter ones, an empty one and a null one.
                    if (block % 4 == 0)
                    {
                        const int count =
                            block % 16 == 8 ? 0 : EarlyReflections::kMaxReflections - block % 13;
                        directivity.orientation = QLQuat::fromEuler(0.0f, 0.2f * t, 0.0f);
                        failures += er.setReflections(lists[block % 8 == 0].data(), count, 1.2f, 0.6f,
                                                      0.5f + 0.01f * t, block % 3 != 0, directivity) != 0;
                    }
                    if (block == 30)
                        failures += er.setReflections(nullptr, 10, 1.0f, 1.0f, 1.0f, true, directivity) != -3;
                    if (block == 31)
                        failures += er.setReflections(lists[0].data(), EarlyReflections::kMaxReflections,
                                                      1.0f, 1.0f, 1.0f, true, directivity) != 0;

                    // The spatialiser's setters between blocks.
                    er.setGain(0.5f + 0.02f * t);
                    er.setAttenuationProperties({1.0f, 30.0f + t, 1.0f, block % 2 == 0});
                    er.setListenerPosition({0.1f * std::sin(t), 0.0f, 0.1f * std::cos(t)});
                    er.setListenerRotation(QLQuat::fromEuler(0.03f * t, 0.1f * t, 0.0f));
                    er.setDirectivityEnabled(block % 10 < 7);
                    failures += er.setPannerType(PannerType::Stereo) != -1;

                    // Source into the delay line, then the reflections of the block; the room switch goes
                    // off for a stretch so the fade runs out and back in.
                    const int n = kSizes[block % kNumSizes];
                    line.write(source.data(), n);
                    er.process(out, n, block % 24 < 18);
                    ombra_test::accumulateBlock(out, out.numChannels, n, energy, finite);
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(finite);
        EXPECT_GT(energy, 0.0); // the reflections were rendered, not skipped
    }
}
