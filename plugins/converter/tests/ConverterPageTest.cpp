// The converter's page, from the suite's UI folder, in headless Chromium against the shell's UI server and
// a live converter: the converter's values reach the page, and the page's choices reach the converter.

#include "ConverterTestSupport.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UiServerTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "converter/QLNConverter.h"

namespace QLN::ConverterTest
{
namespace
{
using namespace std::chrono_literals;

TEST(ConverterPageTest, ThePageShowsTheConverterAndItsChoicesReachIt)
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

    const juce::ScopedJuceInitialiser_GUI juce;
    auto converter = std::make_unique<Audio::QLNConverter>();
    const int index = converter->getUiInstanceIndex();
    ASSERT_NE(index, 0xFFFF);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(busFor(16));
    layout.outputBuses.add(busFor(16));
    ASSERT_TRUE(converter->setBusesLayout(layout));
    converter->setRateAndBufferSizeDetails(48000.0, 512);
    converter->prepareToPlay(48000.0, 512);                   // third order in, third order out
    converter->getParameter(0)->setValueNotifyingHost(0.75f); // Yaw 90 degrees, as automation
    HostRecorder host;
    converter->addListener(&host);

    QLN::UI::UiTest::TempDir profile;
    const std::string url = "http://127.0.0.1:" + std::to_string(converter->getUiServerPort()) +
                            "/converter/index.html?idx=" + std::to_string(index);
    const std::string screenshot = ::testing::TempDir() + "ombra_converter_page.png";
    const auto result = QLN::UI::UiTest::runProcess(
        {python, OMBRA_CONVERTER_PAGE_CHECK, chromium, url, profile.path, screenshot}, 60000);
    converter->removeListener(&host);
    ASSERT_NE(result.output.find("ok"), std::string::npos) << result.output;
    for (const char* shown : {"10=1", "9=2", "5=90", "6=0", "7=0", "8=1.5"})
        EXPECT_NE(result.output.find(shown), std::string::npos) << shown << "\n" << result.output;

    auto* gain = converter->getParameter(3);
    for (int i = 0; i < 2000 && (converter->getSpeakerLayout() != 6 ||
                                 std::abs(gain->getDenormalisedValue() - 1.5) > 1e-4);
         ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(converter->getSpeakerLayout(), 6);
    EXPECT_NEAR(gain->getDenormalisedValue(), 1.5, 1e-4);
    EXPECT_EQ(host.count('b'), 1);
    EXPECT_EQ(host.count('e'), 1);
    EXPECT_TRUE(std::filesystem::exists(screenshot));
}

} // namespace
} // namespace QLN::ConverterTest
