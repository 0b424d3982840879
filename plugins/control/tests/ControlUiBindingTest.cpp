#include "ControlPlugin.h"
#include "testsupport/DnsSdDaemons.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UiServerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// The control plug-in's binding to its web interface, with a raw link to the shell's UI server standing in
// for the page: it hears what the plug-in sends and sends what a page would.

namespace
{

using namespace std::chrono_literals;
using QLN::Audio::ControlPlugin;
using QLN::UI::Message;

const bool clockServicesHeld = (DnsSdDaemons::holdShared(), true);

struct Page
{
    QLN::UI::UiTest::Client link;
    std::uint16_t index;

    Page(std::uint16_t port, std::uint16_t index_) : link(port), index(index_)
    {
        link.send(QLN::UI::UiTest::rawRequest(1, index));
        link.receiveHeader();
        link.sendMessage(1, index, 0, 0.0); // listen, and take the instance's values
        link.setTimeout(2000);
        for (int id = 5; id < 26; ++id)
            link.receiveMessage();
    }

    void send(std::uint16_t id, double value) { link.sendMessage(1, index, id, value); }
    // The next record that is not for the protocol (ids below 5).
    std::optional<Message> next() { return link.receiveMessage(); }
};

// What reaches the host, recorded on the UI link's thread while the test reads it.
struct LockedRecorder : HostRecorder
{
    std::mutex mutex;
    void audioProcessorParameterChanged(juce::AudioProcessor* p, int index, float value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        HostRecorder::audioProcessorParameterChanged(p, index, value);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        HostRecorder::audioProcessorParameterChangeGestureBegin(p, index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* p, int index) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        HostRecorder::audioProcessorParameterChangeGestureEnd(p, index);
    }
    int count(char kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return HostRecorder::count(kind);
    }
};

struct Bound
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> owner{createPluginFilter()};
    ControlPlugin& plugin = dynamic_cast<ControlPlugin&>(*owner);
    LockedRecorder host;

    Bound()
    {
        for (int i = 0; i < 2000 && plugin.getUiBinding()->getReceivedCount() < 21; ++i)
            std::this_thread::sleep_for(1ms);
        plugin.addListener(&host);
    }
    ~Bound() { plugin.removeListener(&host); }
};

TEST(ControlUiBindingTest, PageChangesMoveTheParametersWithGesturesAndAreNotSentBack)
{
    Bound b;
    const std::uint16_t index = b.plugin.getUiInstanceIndex();
    ASSERT_NE(index, 0xFFFF) << "the shell's UI server gave no index";
    Page page(QLN::PluginShell::get()->getUIServerPort(), index);

    page.send(1, 12); // begin the gesture of Listener Yaw
    page.send(12, 30.0);
    page.send(2, 12);
    auto* yaw = b.plugin.hostParameters[ControlPlugin::ListenerYaw];
    EXPECT_TRUE(eventually([&] { return std::abs(yaw->getDenormalisedValue() - 30.0) < 1e-4; }));
    EXPECT_TRUE(eventually([&] { return b.host.count('e') == 1; }));
    EXPECT_EQ(b.host.count('b'), 1);
    // The server repeats the page's own records to its listeners; the plug-in sends nothing after them.
    for (std::uint16_t id : {1, 12, 2})
    {
        const auto echo = page.next();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->propertyId, id);
    }
    EXPECT_TRUE(page.link.silentFor(300));

    // Records that name no parameter, or a gesture of nothing, change nothing.
    const struct
    {
        std::uint16_t id;
        double value;
    } ignored[] = {{0, 5.0}, {15, 1.0}, {1, 15.0}, {1, 99.0}, {1, -1.0}, {2, 5.5}, {1, 1e300}, {24, 7.0}};
    const int gesturesBefore = b.host.count('b') + b.host.count('e');
    for (const auto& r : ignored)
        page.send(r.id, r.value);
    page.send(24, 0.0); // second order, after the ignored ones
    EXPECT_TRUE(eventually([&] { return b.plugin.getRendererOrder() == 1; }));
    EXPECT_EQ(b.host.count('b') + b.host.count('e'), gesturesBefore);

    // The processor's own parameters and the frame offset follow the page too.
    page.send(20, 0.0);
    page.send(21, 12.0);
    EXPECT_TRUE(eventually([&] { return !b.plugin.decodeBinaural->getBoolValue(); }));
    EXPECT_TRUE(eventually([&] { return b.plugin.frameOffset.load() == 12.0; }));
}

TEST(ControlUiBindingTest, HostAutomationReachesThePage)
{
    Bound b;
    const std::uint16_t index = b.plugin.getUiInstanceIndex();
    ASSERT_NE(index, 0xFFFF);
    Page page(QLN::PluginShell::get()->getUIServerPort(), index);

    auto* yaw = b.plugin.hostParameters[ControlPlugin::ListenerYaw];
    yaw->setValueNotifyingHost(0.25f); // -90 degrees
    const auto m = page.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uiKind, 1);
    EXPECT_EQ(m->index, index);
    EXPECT_EQ(m->propertyId, 12);
    EXPECT_NEAR(m->value, -90.0, 1e-6);

    b.plugin.focusSize->setValueNotifyingHost(1.0f);
    const auto size = page.next();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->propertyId, 14);
    EXPECT_NEAR(size->value, 120.0, 1e-6);
}

} // namespace
