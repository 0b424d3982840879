// The processor's bridge to the UI server of its shell, seen from a raw native client on that server: the
// host's changes arrive as properties, the network's changes reach the host's parameters without an echo.

#include "SpatialiserHost.h"
#include "testsupport/UiServerTestSupport.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace QLN::SpatialiserTest
{
namespace
{

using RawClient = QLN::UI::UiTest::Client;

// The host's view of parameter 0 (S01: Azimuth): its gestures and the changes the plug-in reports, except
// those the host itself makes while `hostEditing` is set on its thread.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (index != 0 || (hostEditing && std::this_thread::get_id() == hostThread))
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(value);
    }
    std::vector<float> reportedValues()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return reported;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        if (index == 0)
            ++begins;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        if (index == 0)
            ++ends;
    }
    std::atomic<int> begins{0}, ends{0};
    std::atomic<bool> hostEditing{false};
    const std::thread::id hostThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<float> reported;
};

class SpatialiserUi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE(plugin.load(error)) << error;
        ASSERT_TRUE(plugin.prepare(16, 16));

        std::ifstream file(std::string(std::getenv("TMPDIR")) + "/ombra-" + std::to_string(::geteuid()) +
                           "/ombra_serveraddress");
        std::string address;
        file >> address;
        const auto colon = address.rfind(':');
        ASSERT_NE(colon, std::string::npos) << address;
        port = (std::uint16_t)std::stoi(address.substr(colon + 1));

        // The live instance is the only one the server knows (the host's scan made and dropped another).
        for (int i = 0; i < 50 && index < 0; ++i)
        {
            auto probe = std::make_unique<RawClient>(port);
            ASSERT_TRUE(probe->send(QLN::UI::UiTest::rawRequest(2, i)));
            if (probe->receiveHeader() == QLN::UI::UiTest::rawAccepted(i))
            {
                index = i;
                raw = std::move(probe);
            }
        }
        ASSERT_GE(index, 0);
        ASSERT_TRUE(raw->sendMessage(2, (std::uint16_t)index, QLN::UI::kRegister, 0.0));
        for (int id = 5; id <= 26; ++id)
            ASSERT_TRUE(raw->receiveMessage()) << id; // the instance's values
        auto name = raw->receiveMessage();            // and its name
        ASSERT_TRUE(name);
        ASSERT_EQ(name->propertyId, QLN::UI::kBlobHeader);
        const auto text = raw->receive((std::size_t)name->value);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->rfind("Spatialiser ", 0), 0u) << *text;
    }

    bool send(std::uint16_t id, double value) { return raw->sendMessage(2, (std::uint16_t)index, id, value); }

    const juce::ScopedJuceInitialiser_GUI juce;
    SpatialiserHost plugin;
    std::uint16_t port = 0;
    int index = -1;
    std::unique_ptr<RawClient> raw;
};

TEST_F(SpatialiserUi, HostChangesOfPositionsArriveAsTheirProperties)
{
    plugin.parameter(0)->setValueNotifyingHost(0.75f); // S01: Azimuth 90
    auto m = raw->receiveMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->propertyId, 5);
    EXPECT_NEAR(m->value, 90.0, 1e-4);

    plugin.parameter(1)->setValueNotifyingHost(0.25f); // S01: Elevation -45
    m = raw->receiveMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->propertyId, 6);
    EXPECT_NEAR(m->value, -45.0, 1e-4);

    plugin.parameter(97 - 12 + 2)->setValueNotifyingHost(0.5f); // S07: Distance 30 m
    m = raw->receiveMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->propertyId, 25);
    EXPECT_NEAR(m->value, 30.0, 1e-3);

    // Parameters without a property stay off the network.
    plugin.parameter(3)->setValueNotifyingHost(0.3f);
    EXPECT_TRUE(raw->silentFor(200));
}

TEST_F(SpatialiserUi, NetworkRecordsMoveAParameterInOneGestureWithoutAnEcho)
{
    GestureCounter gestures;
    plugin.host.instance()->addListener(&gestures);
    ASSERT_TRUE(send(QLN::UI::kGestureBegin, 5.0));
    ASSERT_TRUE(send(5, -45.0));
    ASSERT_TRUE(send(5, -30.0));
    ASSERT_TRUE(send(QLN::UI::kGestureEnd, 5.0));
    ASSERT_TRUE(SpatialiserHost::pumpUntil(
        [&] {
            return std::abs(plugin.parameter(0)->getValue() - (150.0f / 360.0f)) < 1e-6f &&
                   gestures.ends == 1;
        }));
    EXPECT_EQ(gestures.begins.load(), 1);
    EXPECT_EQ(gestures.ends.load(), 1);

    // The server hands the four records back to their sender; the processor sends nothing of its own.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(raw->receiveMessage());
    EXPECT_TRUE(raw->silentFor(300));
    plugin.host.instance()->removeListener(&gestures);
}

TEST_F(SpatialiserUi, QuickHostAutomationIsNotUndoneByTheServersCopiesOfIt)
{
    // A gesture from the page is open, so every value the plug-in takes from the network is reported to the
    // host: an older automation value coming back would show there.
    GestureCounter gestures;
    plugin.host.instance()->addListener(&gestures);
    ASSERT_TRUE(send(QLN::UI::kGestureBegin, 5.0));
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return gestures.begins == 1; }));
    ASSERT_TRUE(raw->receiveMessage()); // the server's copy of the gesture record

    const float automation[] = {0.55f, 0.6f, 0.65f, 0.7f, 0.8f};
    gestures.hostEditing = true;
    for (float value : automation)
        plugin.parameter(0)->setValueNotifyingHost(value);
    gestures.hostEditing = false;
    for (float value : automation)
    {
        auto m = raw->receiveMessage();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->propertyId, 5);
        EXPECT_NEAR(m->value, value * 360.0 - 180.0, 1e-3);
    }

    // The page's own change after them still applies, and is the only one the host hears of.
    ASSERT_TRUE(send(5, -90.0));
    ASSERT_TRUE(send(QLN::UI::kGestureEnd, 5.0));
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return gestures.ends == 1; }));
    EXPECT_EQ(plugin.parameter(0)->getValue(), 0.25f);
    EXPECT_EQ(gestures.reportedValues(), std::vector<float>{0.25f});
    plugin.host.instance()->removeListener(&gestures);
}

TEST_F(SpatialiserUi, ValuesThatAreNotNumbersAreDropped)
{
    ASSERT_TRUE(send(6, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(send(6, std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(send(QLN::UI::kGestureBegin, std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(send(6, 30.0));
    // Without a gesture the value changes without telling the host: the plug-in's state shows it.
    auto elevation = [&] { return plugin.stateElement()->getDoubleAttribute("S01:Elevation"); };
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return elevation() != 0.5; }));
    EXPECT_NEAR(elevation(), 120.0 / 180.0, 1e-6);
}

TEST_F(SpatialiserUi, ARestoredInputTypeIsPublished)
{
    ASSERT_TRUE(plugin.setInputType(11));
    for (;;)
    {
        auto m = raw->receiveMessage();
        ASSERT_TRUE(m);
        if (m->propertyId == 26)
        {
            EXPECT_EQ(m->value, 11.0);
            break;
        }
    }
}

// The input type from the network (the panner views' chooser sends property 26): whole numbers of the table
// apply, and the rendering follows; anything else is ignored, and nothing is echoed.
TEST_F(SpatialiserUi, TheInputTypeFromTheNetworkApplies)
{
    auto inputType = [&] { return plugin.stateElement()->getIntAttribute("InputType", -1); };
    ASSERT_TRUE(send(26, 4.0));
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return inputType() == 4; }));

    // Stereo: the right channel alone is heard (as source 2).
    juce::AudioBuffer<float> buffer(16, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 6; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample(1, i, (float)std::sin(0.05 * (block * 512 + i)));
        plugin.host.instance()->processBlock(buffer, midi);
    }
    EXPECT_GT(buffer.getMagnitude(0, 0, 512), 0.01f);

    for (double bad : {12.0, -1.0, 4.5, std::numeric_limits<double>::quiet_NaN(), 1e300})
        ASSERT_TRUE(send(26, bad));
    ASSERT_TRUE(send(26, 11.0));
    ASSERT_TRUE(SpatialiserHost::pumpUntil([&] { return inputType() == 11; }));
    for (double bad : {12.0, -1.0, 4.5})
        ASSERT_TRUE(send(26, bad));
    ASSERT_TRUE(send(6, 30.0)); // a marker behind them
    ASSERT_TRUE(SpatialiserHost::pumpUntil(
        [&] { return plugin.stateElement()->getDoubleAttribute("S01:Elevation") != 0.5; }));
    EXPECT_EQ(inputType(), 11);

    // The server's copies of what was sent come back; the plug-in sends no property 26 of its own.
    for (int i = 0; i < 11; ++i)
    {
        auto m = raw->receiveMessage();
        ASSERT_TRUE(m) << i;
    }
    EXPECT_TRUE(raw->silentFor(300));
}

} // namespace
} // namespace QLN::SpatialiserTest
