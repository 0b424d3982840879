/*
 * Runs the control plug-in's page in a headless browser and checks traffic in both directions. The
 * host side moves a parameter, an external Python script loads the page and prints what it found,
 * and the test searches that output. The script's own change is then looked for in the plug-in's
 * Room Width and in the recorded host gestures. Environment, plug-in, initial values and listener
 * must be in place in that order before the script starts.
 */
#include "ControlPlugin.h"
#include "testsupport/DnsSdDaemons.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// The control plug-in's page, from the suite's UI folder, in headless Chromium against the shell's UI
// server and a live plug-in: host values reach the page, a change in the page reaches the host as one
// gesture.

namespace
{

using namespace std::chrono_literals;
using QLN::Audio::ControlPlugin;

// The comma expression makes the call during static initialisation, ahead of the test body; the
// bool merely gives it a place to run.
const bool clockServicesHeld = (DnsSdDaemons::holdShared(), true);

TEST(ControlPageTest, ThePageShowsTheValuesAndAChangeReachesTheHostAsOneGesture)
{
    const std::string chromium = "/usr/bin/chromium";
    const std::string python = "/usr/bin/python3";
    if (!QLN::UI::UiTest::programExists(chromium) || !QLN::UI::UiTest::pythonWebsocketsInstalled())
        GTEST_SKIP() << "needs chromium and python3-websockets";

    // The UI folder is the suite's pages, reached through $COMMONPROGRAMFILES as an installation has it.
    QLN::UI::UiTest::TempDir common;
    std::filesystem::create_directories(common.path + "/Ombra Sonodesk");
    std::filesystem::create_directory_symlink(OMBRA_UI_PAGES, common.path + "/Ombra Sonodesk/UI");
    ::setenv("COMMONPROGRAMFILES", common.path.c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> owner{createPluginFilter()};
    auto& plugin = dynamic_cast<ControlPlugin&>(*owner);
    const std::uint16_t index = plugin.getUiInstanceIndex();
    ASSERT_NE(index, 0xFFFF);
    // Waits up to about two seconds for the 21 values, so that they are in before the recorder is
    // attached.
    for (int i = 0; i < 2000 && plugin.getUiBinding()->getReceivedCount() < 21; ++i)
        std::this_thread::sleep_for(1ms);
    HostRecorder host;
    plugin.addListener(&host);
    plugin.hostParameters[ControlPlugin::ListenerYaw]->setValueNotifyingHost(
        0.25f); // -90 degrees, as automation

    QLN::UI::UiTest::TempDir profile;
    const std::string url = "http://127.0.0.1:" + std::to_string(QLN::PluginShell::get()->getUIServerPort()) +
                            "/controller/index.html?idx=" + std::to_string(index);
    const std::string screenshot = ::testing::TempDir() + "ombra_control_page.png";
    const auto result = QLN::UI::UiTest::runProcess(
        {python, OMBRA_PAGE_CHECK, chromium, url, profile.path, screenshot}, 60000);
    // Taken off before the first ASSERT: a failed one returns at once, and the recorder is
    // destroyed before the plug-in.
    plugin.removeListener(&host);
    ASSERT_NE(result.output.find("ok"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("rows=21"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("12=-90"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("20=true"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("24=1"), std::string::npos) << result.output;

    auto* width = plugin.hostParameters[ControlPlugin::RoomWidth];
    // The page's change may land after the script has ended, so it is polled for.
    for (int i = 0; i < 2000 && std::abs(width->getDenormalisedValue() - 30.0) > 1e-4; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_NEAR(width->getDenormalisedValue(), 30.0, 1e-4);
    // setValueNotifyingHost opens no gesture, so the one begin and end belong to the page.
    EXPECT_EQ(host.count('b'), 1);
    EXPECT_EQ(host.count('e'), 1);
    EXPECT_TRUE(std::filesystem::exists(screenshot));
}

} // namespace
