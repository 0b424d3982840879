// The processor in this process, for what a host cannot reach: the shell's call-back at construction and the
// default source layouts.

#include "spatialiser/QLNSpatialiser.h"
#include "SpatialiserHost.h"
#include "pluginshell/PluginShell.h"
#include "testsupport/UnreachableUiServer.h"
#include "video/SharedGlRenderer.h"

#include <chrono>
#include <cmath>

namespace QLN::SpatialiserTest
{
namespace
{

float azimuthOf(const QLN::Audio::QLNSpatialiser& p, int source)
{
    return (float)p.getSource(source)->getParameter(SourceParameters::azimuth)->getDenormalisedValue();
}

// A processor made after another one prepared the shell is built from the shell's call-back at once.
TEST(QLNSpatialiser, ALaterInstanceIsReadyBeforeItsOwnPrepare)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNSpatialiser first;
    EXPECT_FALSE(first.isReady());
    first.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(first.isReady());
    QLN::Audio::QLNSpatialiser second;
    EXPECT_TRUE(second.isReady());
}

TEST(QLNSpatialiser, ArrangesTheSourcesOfEachLayout)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNSpatialiser processor;
    processor.setInputType(QLN::inputSeven);
    processor.arrangeSources();
    const float seven[] = {-30, 0, 30, -90, 90, -150, 150};
    for (int k = 0; k < 7; ++k)
    {
        EXPECT_NEAR(azimuthOf(processor, k), seven[k], 1e-3) << k;
        EXPECT_NEAR(processor.getSource(k)->getParameter(SourceParameters::distance)->getDenormalisedValue(),
                    1.0, 1e-5);
    }
    // Ambisonic inputs have no sources to place.
    processor.getSource(5)->getParameter(SourceParameters::azimuth)->setDenormalisedValue(10.0f, false);
    processor.setInputType(QLN::inputThirdOrderAmbix);
    processor.arrangeSources();
    EXPECT_NEAR(azimuthOf(processor, 5), 10.0f, 1e-3);
}

// The process's video renderer is handed the host's playback time, which the shell holds.
TEST(QLNSpatialiser, TheVideoRendererFollowsTheShellsPlaybackTime)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    QLN::Audio::QLNSpatialiser processor;
    ASSERT_NE(QLN::findSharedGlRenderer(), nullptr);
    for (const auto& [position, seconds] :
         {std::pair<std::int64_t, double>{96000, 2.0}, {24000, 0.5}, {0, 0.0}})
    {
        QLN::PluginShell::get()->setPlaybackTime(QLN::Duration(position, 48000));
        EXPECT_EQ(QLN::SharedGlRenderer::getPlaybackSeconds(), seconds) << position;
    }
}

// With the UI server out of reach the host's thread is not held for it, and the instance still renders.
TEST(QLNSpatialiser, WithTheUiServerUnreachableAnInstanceIsBuiltAtOnceAndStillRenders)
{
    if (!QLN::UiTest::makeUiServerUnreachable())
        GTEST_SKIP() << "needs a network namespace of its own (root with CAP_SYS_ADMIN)";
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto start = std::chrono::steady_clock::now();
    QLN::Audio::QLNSpatialiser processor;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (processor.getUiIndex() != -1)
        GTEST_SKIP() << "a UI link was made in this process before the test";
    // A bound well under the second it waited before for an index that could not come, not a measure of
    // speed.
    EXPECT_LT(seconds, 0.8);

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add(juce::AudioChannelSet::ambisonic(3));
    buses.outputBuses.add(juce::AudioChannelSet::ambisonic(3));
    ASSERT_TRUE(processor.setBusesLayout(buses));
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(processor.isReady());
    processor.setInputType(QLN::inputLeft);
    processor.getSource(0)->getParameter(SourceParameters::azimuth)->setValueNotifyingHost(0.75f);
    juce::AudioBuffer<float> buffer(16, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample(0, i, 0.1f * (float)std::sin(0.05 * (block * 512 + i)));
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << c << " " << i;
                energy += (double)buffer.getSample(c, i) * buffer.getSample(c, i);
            }
    }
    EXPECT_GT(energy, 0.0) << "the source reaches the output";
    EXPECT_EQ(processor.getUiIndex(), -1);
}

} // namespace
} // namespace QLN::SpatialiserTest
