// The processor in this process, for what a host cannot reach: the shell's call-back at construction and the
// default source layouts.

#include "spatialiser/QLNSpatialiser.h"
#include "SpatialiserHost.h"
#include "pluginshell/PluginShell.h"
#include "video/SharedGlRenderer.h"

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

} // namespace
} // namespace QLN::SpatialiserTest
