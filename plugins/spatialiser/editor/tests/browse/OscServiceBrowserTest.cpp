// The head-tracking selector's services: a DNS-SD library the tests drive, no library at all, and Avahi with
// the daemons started by the test and a service published by avahi-publish. Choosing a host subscribes the
// shell's listener orientation to it; a UDP peer plays the orientation source.
#include "editor/OscServiceBrowser.h"
#include "DnsSdBinding.h"
#include "editor/BreakoutPlayer.h"
#include "pluginshell/PluginShell.h"
#include "testsupport/AvahiLeakSuppressions.h"
#include "testsupport/DnsSdDaemons.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UdpPeer.h"
#include "ui/widgets/ComboBox.h"

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace
{

using QLN::OscServiceBrowser;

/** Loads the test DNS-SD library in place of the system's for the life of the object. */
class FakeDnsSd
{
  public:
    FakeDnsSd()
    {
        EXPECT_TRUE(DnsSdBinding::load(OMBRA_BROWSER_FAKE_DNSSD));
        handle = ::dlopen(OMBRA_BROWSER_FAKE_DNSSD, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr);
    }
    ~FakeDnsSd()
    {
        DnsSdBinding::release();
        if (handle != nullptr)
            ::dlclose(handle);
        DnsSdBinding::load(DnsSdBinding::kLibraryName);
    }
    void queueBrowseReply(std::uint32_t flags, std::int32_t error, const std::string& name,
                          const std::string& type = "_osc._udp.")
    {
        call<void (*)(std::uint32_t, std::uint32_t, std::int32_t, const char*, const char*, const char*)>(
            "fakeQueueBrowseReply")(flags, 1, error, name.c_str(), type.c_str(), "local.");
    }
    /** What the next resolves answer: nothing at all (answers false), or the host and port. */
    void setResolve(bool answers, const std::string& host, std::uint16_t port)
    {
        call<void (*)(int, std::int32_t, const char*, unsigned char, unsigned char, std::uint32_t)>(
            "fakeSetResolve")(answers ? 1 : 0, 0, host.c_str(), static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port & 0xff), 1);
    }
    int deallocations() { return call<int (*)()>("fakeDeallocations")(); }
    int resolves() { return call<int (*)()>("fakeResolves")(); }
    bool browsing() { return call<int (*)()>("fakeBrowsing")() != 0; }
    std::string lastBrowseType() { return call<const char* (*)()>("fakeLastBrowseType")(); }

  private:
    template <typename Function> Function call(const char* name)
    {
        auto f = reinterpret_cast<Function>(::dlsym(handle, name));
        if (f == nullptr)
            throw std::runtime_error(std::string("the test library has no ") + name);
        return f;
    }
    void* handle = nullptr;
};

using testsupport::pumpUntil;

/** The shell's UI server, which the player starts, writes its address into $TMPDIR: a folder of the test's
    own. */
struct PrivateTempDir
{
    ~PrivateTempDir() { folder.deleteRecursively(); }
    juce::File folder{makeTempFolder("ombra-browser-test")};
    ScopedEnv tmpdir{"TMPDIR", folder.getFullPathName()};
};

/** The header's selector as the breakout view sets it up: "Mouse" (id 1) selected. */
struct Selector
{
    Selector()
    {
        combo.setLabelHidden(true);
        combo.addItem("Mouse", 1);
        combo.setTextWhenNothingSelected("Head Tracking Source");
        combo.setSelectedId(1, juce::dontSendNotification);
    }
    juce::StringArray items() const
    {
        juce::StringArray texts;
        for (int i = 0; i < combo.getNumItems(); ++i)
            texts.add(combo.getItemText(i));
        return texts;
    }
    bool enabled(const juce::String& text) const
    {
        const int index = items().indexOf(text);
        return index >= 0 && combo.isItemEnabled(index + 1);
    }
    void choose(int id) { combo.setSelectedId(id, juce::sendNotificationSync); }
    QLN::ComboBox combo;
};

// Publishes the service as the given host's announcement does in the tests driving the fake library: the
// resolution is set first, then the browse reply is queued, and the test waits until the selector saw it.
void announce(FakeDnsSd& dns, Selector& selector, const std::string& name, const std::string& host,
              std::uint16_t port, bool added = true)
{
    // A removal is not resolved: a resolution answering with another host must not matter.
    dns.setResolve(true, added ? host : "unresolvable.local.", port);
    const int resolvesBefore = dns.resolves();
    dns.queueBrowseReply(added ? std::uint32_t{kDNSServiceFlagsAdd} : 0u, 0, name);
    if (added)
        ASSERT_TRUE(pumpUntil([&] { return dns.resolves() > resolvesBefore && selector.enabled(host); }));
    else
        ASSERT_TRUE(pumpUntil([&] { return !selector.enabled(host); }));
}

struct OscServiceBrowserTest : ::testing::Test
{
    OscServiceBrowserTest()
    {
        QLN::PluginShellClient(QLN::PluginShell::get(), nullptr)
            .setOrientationSourceType(QLN::PluginShell::VideoView);
    }
    PrivateTempDir temp;
    FakeDnsSd dns;
    Selector selector;
    QLN::BreakoutPlayer player;
};

TEST_F(OscServiceBrowserTest, HostsAreListedAfterMouseDisabledWhenGoneAndEnabledAgainUnderTheirId)
{
    OscServiceBrowser browser(selector.combo, player);
    ASSERT_TRUE(pumpUntil([&] { return dns.browsing(); }));
    EXPECT_EQ(dns.lastBrowseType(), "_ombrasono-orientation._sub._osc._udp");

    announce(dns, selector, "Tracker A", "studio-a.local.", 9001);
    announce(dns, selector, "Tracker B", "studio-b.local.", 9002);
    // Same host, another port: no new item.
    announce(dns, selector, "Tracker A2", "studio-a.local.", 9003);
    EXPECT_EQ(selector.items(), juce::StringArray({"Mouse", "studio-a.local.", "studio-b.local."}));
    EXPECT_EQ(browser.lookupPort("studio-a.local."), 9001) << "the first entry of the host";
    EXPECT_EQ(browser.lookupPort("studio-b.local."), 9002);
    EXPECT_EQ(browser.lookupPort("elsewhere.local."), OscServiceBrowser::kUnknownPort);

    // Errors and other types change nothing.
    dns.queueBrowseReply(kDNSServiceFlagsAdd, -65537, "Broken");
    dns.setResolve(true, "other.local.", 7000);
    dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, "Other", "_http._tcp.");
    announce(dns, selector, "Tracker C", "studio-c.local.", 9004); // behind them in the queue
    EXPECT_FALSE(selector.items().contains("other.local."));

    // B goes (the removal needs no resolution: its address is remembered) and comes back under id 3.
    announce(dns, selector, "Tracker B", "studio-b.local.", 0, false);
    EXPECT_FALSE(selector.combo.isItemEnabled(3));
    EXPECT_EQ(browser.lookupPort("studio-b.local."), OscServiceBrowser::kUnknownPort);
    announce(dns, selector, "Tracker B", "studio-b.local.", 9012);
    EXPECT_EQ(selector.items().size(), 4);
    EXPECT_TRUE(selector.combo.isItemEnabled(3));
    EXPECT_EQ(browser.lookupPort("studio-b.local."), 9012);
}

TEST_F(OscServiceBrowserTest, ChoosingAHostSubscribesTheShellAndMouseGivesTheOrientationBack)
{
    // The orientation source: a UDP peer that answers the shell's subscription with a yaw.
    UdpPeer source;
    OscServiceBrowser browser(selector.combo, player);
    // The source is the second host: its item is id 3, and its own port is the one subscribed to.
    announce(dns, selector, "Other tracker", "studio-a.local.", 9001);
    announce(dns, selector, "Head tracker", "127.0.0.1", source.getPort());
    QLN::PluginShellClient shell(QLN::PluginShell::get(), nullptr);
    shell.setListenerQuat({0.0f, 0.0f, 0.0f, 1.0f});

    selector.choose(3);
    EXPECT_FALSE(player.isMouseControl());
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::Osc);
    const auto request = source.receive(std::chrono::seconds(5));
    ASSERT_TRUE(request.has_value()) << "no subscription reached the source";
    osc::ReceivedPacket packet(reinterpret_cast<const char*>(request->bytes.data()),
                               static_cast<osc::osc_bundle_element_size_t>(request->bytes.size()));
    EXPECT_STREQ(osc::ReceivedMessage(packet).AddressPattern(), "/qln/listener/subscribe");
    char buffer[256];
    osc::OutboundPacketStream yaw(buffer, sizeof buffer);
    yaw << osc::BeginMessage("/qln/listener/y") << 30.0f << osc::EndMessage;
    source.sendTo(request->fromPort, yaw);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(shell.getListenerYaw() - 30.0f) < 1e-3f; }))
        << shell.getListenerYaw();

    // The source goes while chosen: nothing is selected and the listener stays subscribed.
    announce(dns, selector, "Head tracker", "127.0.0.1", 0, false);
    ASSERT_TRUE(pumpUntil([&] { return selector.combo.getSelectedId() == 0; }));
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::Osc);
    EXPECT_FALSE(player.isMouseControl());

    // "Mouse": the player's turns write the orientation again.
    selector.choose(1);
    EXPECT_TRUE(player.isMouseControl());
    EXPECT_EQ(shell.getOrientationSourceType(), QLN::PluginShell::VideoView);
}

TEST_F(OscServiceBrowserTest, MoreThanTenChangesBetweenLookupsMissTheTableNotTheSelector)
{
    OscServiceBrowser browser(selector.combo, player);
    for (int i = 0; i < 12; ++i)
        announce(dns, selector, "T" + std::to_string(i), "host-" + std::to_string(i) + ".local.",
                 static_cast<std::uint16_t>(9100 + i));
    EXPECT_EQ(selector.items().size(), 13);
    EXPECT_EQ(browser.lookupPort("host-9.local."), 9109);
    EXPECT_EQ(browser.lookupPort("host-10.local."), OscServiceBrowser::kUnknownPort);
    // The ring has room again.
    announce(dns, selector, "T12", "host-12.local.", 9112);
    EXPECT_EQ(browser.lookupPort("host-12.local."), 9112);
}

TEST_F(OscServiceBrowserTest, ConcurrentDestructionWhileAResolutionWaitsReleasesEverything)
{
    // A resolution that would wait an hour and a reply that never comes: destruction interrupts both and
    // joins the thread, which releases its references itself.
    for (int round = 0; round < 5; ++round)
    {
        const int deallocatedBefore = dns.deallocations();
        auto browser = std::make_unique<OscServiceBrowser>(selector.combo, player, std::chrono::hours(1));
        ASSERT_TRUE(pumpUntil([&] { return dns.browsing(); }));
        if (round % 2 == 0)
        {
            dns.setResolve(false, "", 0);
            const int resolvesBefore = dns.resolves();
            dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, "Silent " + std::to_string(round));
            ASSERT_TRUE(pumpUntil([&] { return dns.resolves() > resolvesBefore; }));
        }
        browser.reset();
        EXPECT_FALSE(dns.browsing());
        EXPECT_EQ(dns.deallocations(), deallocatedBefore + (round % 2 == 0 ? 2 : 1));
    }
    EXPECT_EQ(selector.items(), juce::StringArray({"Mouse"}));
}

TEST(OscServiceBrowserWithoutLibraryTest, OnlyMouseIsListedAndTheThreadEnds)
{
    PrivateTempDir temp;
    DnsSdBinding::release();
    {
        Selector selector;
        QLN::BreakoutPlayer player;
        OscServiceBrowser browser(selector.combo, player);
        EXPECT_TRUE(pumpUntil([&] { return !browser.isBrowsing(); })) << "nothing to wait for";
        EXPECT_EQ(selector.items(), juce::StringArray({"Mouse"}));
        EXPECT_EQ(browser.lookupPort("anything"), OscServiceBrowser::kUnknownPort);
    }
    DnsSdBinding::load(DnsSdBinding::kLibraryName);
}

juce::String ownHost()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return juce::String(name).upToFirstOccurrenceOf(".", false, false) + ".local.";
}

TEST(OscServiceBrowserAvahiTest, APublishedOrientationSourceIsListedAndDroppedWhenItsPublisherGoes)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    PrivateTempDir temp;
    ASSERT_TRUE(DnsSdDaemons::start());
    ASSERT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
    {
        Selector selector;
        QLN::BreakoutPlayer player;
        OscServiceBrowser browser(selector.combo, player);
        const juce::String host = ownHost();

        const std::string name = "Ombra browser test " + std::to_string(::getpid());
        const char* argv[] = {"avahi-publish", "-s",        "--subtype=_ombrasono-orientation._sub._osc._udp",
                              name.c_str(),    "_osc._udp", "9321",
                              nullptr};
        pid_t publisher = 0;
        ASSERT_EQ(
            ::posix_spawnp(&publisher, "avahi-publish", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
        const bool listed = pumpUntil([&] { return selector.enabled(host); }, 15000);
        EXPECT_TRUE(listed) << selector.items().joinIntoString("|") << " for " << host;
        EXPECT_EQ(selector.items()[0], "Mouse");
        if (listed)
        {
            EXPECT_EQ(browser.lookupPort(host), 9321);
        }

        ::kill(publisher, SIGTERM);
        ::waitpid(publisher, nullptr, 0);
        if (listed)
        {
            EXPECT_TRUE(pumpUntil([&] { return !selector.enabled(host); }, 15000));
            EXPECT_EQ(browser.lookupPort(host), OscServiceBrowser::kUnknownPort);
        }
    }
    EXPECT_TRUE(DnsSdDaemons::stop());
}

} // namespace
