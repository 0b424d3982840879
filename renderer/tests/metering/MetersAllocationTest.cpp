// The meters measure on the audio thread, and their readers and resets may run there too: none of it may
// reach the heap or throw, at any supported rate, for any format and for blocks the meters refuse.
#include "support/AudioPathRun.h"

#include "renderer/AmbiMeter.h"
#include "renderer/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace QLN;

namespace
{

constexpr int kBlock = 480;

// Block sizes cycled through a run: full, odd, tiny and empty blocks, and one longer than the meter takes.
constexpr int kSizes[] = {kBlock, 479, 64, 1, 0, kBlock + 100, 200};
constexpr int kNumSizes = static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]));

void fillTone(AudioBuffer<float>& buffer, float frequency, float rate, float amplitude)
{
    for (int c = 0; c < buffer.numChannels; ++c)
        for (int i = 0; i < buffer.numSamples; ++i)
            buffer.channels[c][i] = amplitude / static_cast<float>(1 + c) *
                                    std::sin(6.2831853f * frequency * static_cast<float>(i) / rate + c);
}

/** Everything a host reads from a meter. */
void readLoudnessMeter(const LoudnessMeter& meter)
{
    const float meanSquare = meter.getMomentaryMeanSquare();
    (void)meter.getMomentaryLoudness();
    (void)meter.getShortTermLoudness();
    (void)meter.getIntegratedLoudness();
    (void)meter.getPeakDecibels();
    (void)meter.getPeak();
    (void)meter.getShortTermMeanSquare();
    (void)meter.getAbsoluteGatedMeanSquare();
    (void)meter.getRelativeGatedMeanSquare(meanSquare);
}

void readAmbiMeter(const AmbiMeter& meter)
{
    (void)meter.getMomentaryLoudness();
    (void)meter.getShortTermLoudness();
    (void)meter.getIntegratedLoudness();
    (void)meter.getPeakDecibels();
    (void)meter.getMaxPeak();
}

} // namespace

TEST(MetersAllocation, LoudnessMeterBlocksReadersAndResetsAllocateNothing)
{
    // 44100 and 48000 Hz upsample by 4 for the true peak, 96000 by 2, 192000 not at all.
    for (int rate : {44100, 48000, 96000, 192000})
    {
        SCOPED_TRACE(rate);
        LoudnessMeter meter(rate, kBlock, 1.0f);
        AudioBuffer<float> stereo(kBlock + 100, 2), loud(kBlock + 100, 2), mono(kBlock, 1);
        fillTone(stereo, 997.0f, static_cast<float>(rate), 0.5f);
        fillTone(loud, 3000.0f, static_cast<float>(rate), 1.0f);
        // About 1.5 s of blocks: the momentary window fills and the histogram gates real blocks.
        const int blocks = static_cast<int>(1.5 * rate / kBlock);
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < blocks; ++block)
                {
                    meter.process(block % 9 == 4 ? loud : stereo, kSizes[block % kNumSizes]);
                    if (block % 50 == 7)
                        meter.process(mono, kBlock); // refused: fewer than two channels
                    if (block % 100 == 99)
                        meter.reset();
                    readLoudnessMeter(meter);
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        // A reset reads as new until a whole momentary window has passed again: half a second more of
        // the tone after the last one.
        for (int block = 0; block < rate / 2 / kBlock + 1; ++block)
            meter.process(stereo, kBlock);
        EXPECT_TRUE(std::isfinite(meter.getMomentaryLoudness())); // it measured the tone
    }
}

TEST(MetersAllocation, AmbiMeterBlocksHeadLockedPairsAndReadersAllocateNothing)
{
    struct Case
    {
        int rate;
        AmbisonicsFormat format;
    };
    // Format 1 is converted to second order on the way in; 5 and 7 weigh their loudness channels; the
    // others only count the head-locked pair.
    const Case cases[] = {
        {48000, AmbisonicsFormat::Hybrid8},           {48000, AmbisonicsFormat::AmbixSecondOrder},
        {44100, AmbisonicsFormat::AmbixThirdOrder},   {96000, AmbisonicsFormat::AmbixThirdOrder},
        {192000, AmbisonicsFormat::AmbixSecondOrder}, {48000, AmbisonicsFormat::AmbixFirstOrder},
        {48000, AmbisonicsFormat::FumaSecondOrder},   {48000, AmbisonicsFormat::None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, format " << static_cast<int>(c.format));
        CoreError err = CoreError::UnknownError;
        std::unique_ptr<AmbiMeter> meter = CreateAmbiMeterUPtr(err, c.rate, kBlock, c.format);
        ASSERT_EQ(err, CoreError::NoError);
        AudioBuffer<float> ambi(kBlock + 100, 16), stereo(kBlock + 100, 2), mono(kBlock, 1),
            tooFew(kBlock, 2);
        fillTone(ambi, 440.0f, static_cast<float>(c.rate), 0.4f);
        fillTone(stereo, 1000.0f, static_cast<float>(c.rate), 0.3f);
        const int blocks = static_cast<int>(1.0 * c.rate / kBlock);
        int failures = 0;
        const ombra_test::AudioPathRun run = ombra_test::runAudioPath(
            [&]
            {
                for (int block = 0; block < blocks; ++block)
                {
                    const int n = kSizes[block % kNumSizes];
                    if (block % 3 != 2)
                        meter->setHeadLockedStereo(stereo, n);
                    if (block % 40 == 11)
                        meter->setHeadLockedStereo(mono, n); // ignored: fewer than two channels
                    failures += meter->process(ambi, n) != CoreError::NoError;
                    if (block % 40 == 21 && c.format == AmbisonicsFormat::AmbixThirdOrder)
                        failures += meter->process(tooFew, n) != CoreError::NotEnoughChannels;
                    if (block % 60 == 59)
                        meter->reset();
                    if (block % 70 == 69)
                        meter->resetMaxPeak();
                    readAmbiMeter(*meter);
                }
            });
        EXPECT_EQ(run.allocations, 0);
        EXPECT_FALSE(run.threw);
        EXPECT_EQ(failures, 0);
        for (int block = 0; block < c.rate / 2 / kBlock + 1; ++block) // past the last reset's window
            meter->process(ambi, kBlock);
        EXPECT_TRUE(std::isfinite(meter->getMomentaryLoudness())); // it measured something
    }
}
