// Clock discovery through Avahi's DNS-SD library, with the daemons started by the test: the control plug-in's
// clock service (registered as the plug-in registers it) appears in the selector and vanishes again.
#include "LauncherTestSupport.h"
#include "VideoOptions.h"

#include "network/osc/Zeroconf.h"
#include "testsupport/AvahiLeakSuppressions.h"
#include "testsupport/DnsSdDaemons.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace LauncherTest;

namespace
{

juce::String hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return juce::String(name).upToFirstOccurrenceOf(".", false, false);
}

// Whether every item is "<name> (<interface>)" with an interface this machine has.
bool itemsNameRealInterfaces(QLN::ComboBox& combo, const juce::String& name)
{
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        const juce::String text = combo.getItemText(i);
        if (!text.startsWith(name + " (") || !text.endsWith(")"))
            return false;
        const juce::String interface =
            text.fromFirstOccurrenceOf(name + " (", false, false).dropLastCharacters(1);
        if (::if_nametoindex(interface.toRawUTF8()) == 0)
            return false;
    }
    return true;
}

TEST(LauncherAvahiTest, TheControlPlugInsClockServiceAppearsAndVanishes)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(DnsSdDaemons::start());
    ASSERT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
    {
        auto options = std::make_unique<QLN::VideoOptions>();
        auto& selector = options->getClockSelector();
        pump(500);
        const int before = selector.getNumItems();

        // As the control plug-in advertises its transport: no name of its own (the computer's name), the
        // clock subtype, the OSC port in network byte order.
        auto clock = Zeroconf::registerService(0, 0, nullptr, QLN::VideoOptions::kClockServiceType, nullptr,
                                               nullptr, htons(6123), 0, nullptr, nullptr);
        ASSERT_NE(clock->serviceRef, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return selector.getNumItems() > before; }, 10000));
        EXPECT_TRUE(itemsNameRealInterfaces(selector, hostName()))
            << selector.getItemText(0) << " for host " << hostName();

        // Chosen and resolved: the plug-in's port, on the interface it was found on.
        selector.setSelectedId(selector.getInternalCombo().getItemId(0), juce::sendNotificationSync);
        const auto service = options->getSelectedClockService();
        ASSERT_NE(service, nullptr);
        const auto resolved = Zeroconf::resolve(*service);
        EXPECT_EQ(resolved.port, 6123);
        EXPECT_EQ(resolved.interfaceIndex, service->interfaceIndex);
        // The host as Avahi gives it: the machine's name in its domain, final dot included.
        EXPECT_TRUE(juce::String(resolved.host).startsWith(hostName())) << resolved.host;
        EXPECT_TRUE(juce::String(resolved.host).endsWith(".local.")) << resolved.host;

        clock.reset(); // the plug-in goes
        EXPECT_TRUE(pumpUntil([&] { return selector.getNumItems() == before; }, 10000));
        EXPECT_EQ(options->getSelectedClockService(), nullptr);
    }
    ASSERT_TRUE(DnsSdDaemons::stop());
}

} // namespace
