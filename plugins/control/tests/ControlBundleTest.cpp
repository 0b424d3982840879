#include "ControlPlugin.h"
#include "TestSignals.h"
#include "testsupport/AvahiLeakSuppressions.h"
#include "testsupport/DnsSdDaemons.h"
#include "vst3_test_host/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

// The control plug-in as a DAW loads it: the bundle, through the suite's VST3 test host.

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

// Every test of this program makes control plug-ins, which advertise the clock service under the
// machine's name: none runs while the DNS-SD test below looks for its own.
const bool clockServicesHeld = (DnsSdDaemons::holdShared(), true);

bool prepareAmbisonic(QLN::Vst3TestHost& host)
{
    auto* plugin = host.instance();
    plugin->releaseResources();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::ambisonic(3));
    layout.outputBuses.add(juce::AudioChannelSet::ambisonic(3));
    if (!plugin->setBusesLayout(layout))
        return false;
    plugin->setRateAndBufferSizeDetails(48000.0, 512);
    plugin->prepareToPlay(48000.0, 512);
    return true;
}

TEST(ControlBundleTest, TheBundleIsLiveOnceThenAPlaceholderAndTheLiveOneMonitorsBinaurally)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QLN::Vst3TestHost live, second;
    juce::String error;
    ASSERT_TRUE(live.load(OMBRA_CONTROL_BUNDLE, 48000.0, 512, error)) << error;
    ASSERT_TRUE(second.load(OMBRA_CONTROL_BUNDLE, 48000.0, 512, error)) << error;
    EXPECT_EQ(live.description().name, "Ombra Control (ambiX)");
    EXPECT_EQ(live.description().version, "3.3.1");
    EXPECT_TRUE(live.description().category.contains("Spatial")) << live.description().category;

    int named = 0;
    for (const auto& p : live.parameters())
        named += p.name == "Room Height" || p.name == "Listener Yaw" || p.name == "Focus Level";
    EXPECT_EQ(named, 3);
    EXPECT_EQ(second.parameter("Room Height"), nullptr) << "the second instance is the placeholder";

    // The test host names 16 channels by JUCE's canonical set for 16 speakers; a DAW's ambisonic bus is the
    // third-order ambisonic set, given here directly.
    ASSERT_TRUE(prepareAmbisonic(live));
    ASSERT_TRUE(prepareAmbisonic(second));
    for (int block = 0; block < 3; ++block)
    {
        auto monitored = noise(16, 512, 10u + static_cast<unsigned>(block));
        live.process(monitored);
        EXPECT_GT(monitored.getMagnitude(0, 0, 512), 0.0f);
        for (int ch = 2; ch < 16; ++ch)
            ASSERT_EQ(monitored.getMagnitude(ch, 0, 512), 0.0f);

        auto passed = noise(16, 512, 20u);
        second.process(passed);
        const auto original = noise(16, 512, 20u);
        for (int ch = 0; ch < 16; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ(passed.getSample(ch, i), original.getSample(ch, i));
    }
}

TEST(ControlBundleTest, TheClockServiceIsAdvertisedWithTheTransportPortWhileThePlugInLives)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(DnsSdDaemons::start());
    juce::ScopedJuceInitialiser_GUI juce;
    const std::string clockType = "_ombrasono-clock._sub._osc._udp";
    {
        std::unique_ptr<juce::AudioProcessor> plugin{createPluginFilter()};
        auto& control = dynamic_cast<QLN::Audio::ControlPlugin&>(*plugin);
        const std::string portField = ";" + std::to_string(control.getTransportPort()) + ";";
        EXPECT_NE(DnsSdDaemons::browseUntilFound(clockType, portField), "");
    }
    ASSERT_TRUE(DnsSdDaemons::stop());

    // Without the daemons the plug-in is made all the same and nothing is advertised.
    std::unique_ptr<juce::AudioProcessor> plugin{createPluginFilter()};
    EXPECT_NE(dynamic_cast<QLN::Audio::ControlPlugin*>(plugin.get()), nullptr);
}

} // namespace
