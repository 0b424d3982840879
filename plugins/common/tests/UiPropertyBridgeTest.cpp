#include "plugincommon/UiPropertyBridge.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UiServerTestSupport.h"
#include "ui/parameters/ParameterInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The bridge against a UI server of its own, with a raw link standing in for the page. The server repeats
// every record to every listener of the instance, the bridge included: those copies of what the bridge sent
// must never reach its handlers, while the page's own changes always do.

namespace
{

using namespace std::chrono_literals;
using QLN::UI::Message;
using QLN::UI::UiTest::Client;
using QLN::UI::UiTest::RunningServer;

constexpr std::uint16_t kKind = 1; // the controller kind: properties 5 to 25
constexpr int kProperties = 26;
constexpr int kHandled = 20;  // a property with a handler of its own
constexpr int kParameter = 5; // the first host parameter

// What reached a handler or the parameter from the UI client's thread.
struct Arrivals
{
    std::mutex mutex;
    std::vector<double> values;

    void add(double v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(v);
    }
    std::vector<double> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.clear();
    }
};

// Values that the parameter took on any thread but the test's own (the host's changes come from the test).
struct ValuesFromOtherThreads : juce::AudioProcessorParameter::Listener
{
    std::thread::id testThread = std::this_thread::get_id();
    Arrivals arrivals;
    void parameterValueChanged(int, float value) override
    {
        if (std::this_thread::get_id() != testThread)
            arrivals.add(value);
    }
    void parameterGestureChanged(int, bool) override {}
};

struct Page
{
    Client link;
    std::uint16_t index;

    Page(std::uint16_t port, std::uint16_t index_) : link(port), index(index_)
    {
        link.send(QLN::UI::UiTest::rawRequest(kKind, index));
        link.receiveHeader();
        link.sendMessage(kKind, index, 0, 0.0); // listen, and take the instance's values
        link.setTimeout(4000);
        for (int id = 5; id < kProperties; ++id)
            link.receiveMessage();
    }
    // A change made on the page; the server repeats it to the page as well, which that copy confirms.
    bool change(std::uint16_t id, double value)
    {
        link.sendMessage(kKind, index, id, value);
        return next(1, id) == std::vector<double>{value};
    }
    // The values of the next `count` records, which must all be for `id`.
    std::vector<double> next(int count, std::uint16_t id)
    {
        std::vector<double> got;
        for (int i = 0; i < count; ++i)
        {
            const auto m = link.receiveMessage();
            if (!m || m->propertyId != id)
                break;
            got.push_back(m->value);
        }
        return got;
    }
};

TEST(UiPropertyBridgeConcurrent, TheServersCopiesOfWhatItSentNeverReachItsHandlersWhileThePagesChangesDo)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    RunningServer server;
    ASSERT_EQ(server.status, QLN::UI::Status::Running);

    // A parameter the host does not automate: a value the bridge applies from the page reaches the
    // parameter's listeners too, so that every value applied is seen, not only the last one.
    ParameterOnlyProcessor processor;
    auto* parameter = QLN::makeAudioParameter(
        QLN::ParameterInfo("Height", " m", 0.0, 100.0, 12.0, 1, false, QLN::continuousSteps, false));
    processor.addParameter(parameter);
    ValuesFromOtherThreads applied;
    parameter->addListener(&applied);

    Arrivals handled;
    QLN::Audio::UiPropertyBridge bridge({parameter}, kKind, kProperties);
    bridge.setHandler(kHandled, [&handled](double v) { handled.add(v); });
    bridge.connect(server.port);
    ASSERT_EQ(bridge.getStatus(), 5);
    bridge.registerInstance();
    // The server answers the registration with the instance's values (properties 5 to 25).
    ASSERT_TRUE(eventually([&] { return bridge.getReceivedCount() >= kProperties - 5; }, 4000));
    Page page(server.port, bridge.getInstanceIndex());
    handled.clear();
    applied.arrivals.clear();

    // Values sent from the plug-in's side in a burst: the page gets each, the handler none of the copies.
    const std::vector<double> burst = {1.0, 0.0, 1.0, 0.5};
    for (double v : burst)
        bridge.sendToUi(kHandled, v);
    EXPECT_EQ(page.next(4, kHandled), burst);
    // The page's own change comes after those copies on the bridge's link: once it has arrived, every copy
    // has been through the bridge.
    ASSERT_TRUE(page.change(kHandled, 7.0));
    ASSERT_TRUE(eventually([&] { return !handled.get().empty(); }));
    EXPECT_EQ(handled.get(), std::vector<double>{7.0});
    // A value the plug-in sent earlier, coming from the page after its copy, is the page's own.
    ASSERT_TRUE(page.change(kHandled, 0.5));
    EXPECT_TRUE(eventually([&] { return handled.get().size() == 2; }));
    EXPECT_EQ(handled.get(), (std::vector<double>{7.0, 0.5}));

    // Host automation faster than the copies come back: no copy of an earlier value is applied to the
    // parameter after a later one.
    const float automation[] = {0.6f, 0.7f, 0.8f, 0.25f};
    for (float v : automation)
        parameter->setValueNotifyingHost(v);
    const std::vector<double> sent = page.next(4, kParameter);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(sent[i], automation[i] * 100.0, 1e-4);
    ASSERT_TRUE(page.change(kParameter, 40.0));
    ASSERT_TRUE(eventually([&] { return !applied.arrivals.get().empty(); }));
    EXPECT_EQ(applied.arrivals.get(), std::vector<double>{0.4f}) << "only the page's change is applied";
    EXPECT_FLOAT_EQ(parameter->getValue(), 0.4f);
    // The page's changes are not sent back by the bridge.
    EXPECT_TRUE(page.link.silentFor(200));

    parameter->removeListener(&applied);
}

} // namespace
