// The head-tracking selector's services: a DNS-SD library the tests drive, no library at all, and Avahi with
// the daemons started by the test and services published by avahi-publish. Choosing a host subscribes the
// shell's listener orientation to the host's address as DNS-SD gives it; a UDP peer plays the orientation
// source, on a loopback address of its own (127.0.0.2) so that only a subscription to that address reaches
// it (a host name the system cannot resolve sends to 0.0.0.0, which Linux delivers to 127.0.0.1).
#include "editor/OscServiceBrowser.h"
#include "DnsSdBinding.h"
#include "editor/BreakoutPlayer.h"
#include "pluginshell/PluginShell.h"
#include "testsupport/AvahiLeakSuppressions.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DnsSdDaemons.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UdpPeer.h"
#include "ui/widgets/ComboBox.h"

#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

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
    /** The address record a query for the host name answers with: an IPv4 or an IPv6 address. */
    void setAddress(const std::string& host, const std::string& address)
    {
        unsigned char bytes[16] = {};
        const bool v4 = ::inet_pton(AF_INET, address.c_str(), bytes) == 1;
        ASSERT_TRUE(v4 || ::inet_pton(AF_INET6, address.c_str(), bytes) == 1) << address;
        call<void (*)(const char*, std::uint16_t, const unsigned char*, std::uint16_t)>(
            "fakeSetAddressRecord")(host.c_str(), v4 ? kDNSServiceType_A : kDNSServiceType_AAAA, bytes,
                                    v4 ? 4 : 16);
    }
    int queries() { return call<int (*)()>("fakeQueries")(); }
    std::uint32_t lastQueryInterface() { return call<std::uint32_t (*)()>("fakeLastQueryInterface")(); }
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
// resolution and the host's address are set first, then the browse reply is queued, and the test waits until
// the selector saw it.
void announce(FakeDnsSd& dns, Selector& selector, const std::string& name, const std::string& host,
              std::uint16_t port, const std::string& address)
{
    dns.setResolve(true, host, port);
    dns.setAddress(host, address);
    const int resolvesBefore = dns.resolves();
    dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, name);
    ASSERT_TRUE(pumpUntil([&] { return dns.resolves() > resolvesBefore && selector.enabled(host); }));
}

// The service goes: a removal is not resolved, so a resolution answering with another host must not matter.
void withdraw(FakeDnsSd& dns, Selector& selector, const std::string& name, const std::string& host)
{
    dns.setResolve(true, "unresolvable.local.", 0);
    dns.queueBrowseReply(0, 0, name);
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

    announce(dns, selector, "Tracker A", "studio-a.local.", 9001, "192.0.2.11");
    announce(dns, selector, "Tracker B", "studio-b.local.", 9002, "192.0.2.12");
    // Same host, another port: no new item.
    announce(dns, selector, "Tracker A2", "studio-a.local.", 9003, "192.0.2.11");
    EXPECT_EQ(selector.items(), juce::StringArray({"Mouse", "studio-a.local.", "studio-b.local."}));
    EXPECT_EQ(browser.lookupPort("studio-a.local."), 9001) << "the first entry of the host";
    EXPECT_EQ(browser.lookup("studio-a.local.").address, "192.0.2.11");
    EXPECT_EQ(browser.lookupPort("studio-b.local."), 9002);
    EXPECT_EQ(browser.lookup("studio-b.local.").address, "192.0.2.12");
    EXPECT_EQ(browser.lookupPort("elsewhere.local."), OscServiceBrowser::kUnknownPort);
    EXPECT_EQ(browser.lookup("elsewhere.local.").address, "");
    EXPECT_EQ(dns.lastQueryInterface(), 1u) << "the address asked where the service was resolved";

    // Errors and other types change nothing.
    dns.queueBrowseReply(kDNSServiceFlagsAdd, -65537, "Broken");
    dns.setResolve(true, "other.local.", 7000);
    dns.setAddress("other.local.", "192.0.2.99");
    dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, "Other", "_http._tcp.");
    announce(dns, selector, "Tracker C", "studio-c.local.", 9004, "192.0.2.13"); // behind them in the queue
    EXPECT_FALSE(selector.items().contains("other.local."));

    // B goes (the removal needs no resolution: its address is remembered) and comes back under id 3.
    withdraw(dns, selector, "Tracker B", "studio-b.local.");
    EXPECT_FALSE(selector.combo.isItemEnabled(3));
    EXPECT_EQ(browser.lookupPort("studio-b.local."), OscServiceBrowser::kUnknownPort);
    announce(dns, selector, "Tracker B", "studio-b.local.", 9012, "192.0.2.22");
    EXPECT_EQ(selector.items().size(), 4);
    EXPECT_TRUE(selector.combo.isItemEnabled(3));
    EXPECT_EQ(browser.lookupPort("studio-b.local."), 9012);
    EXPECT_EQ(browser.lookup("studio-b.local.").address, "192.0.2.22");
}

TEST_F(OscServiceBrowserTest, AHostWithoutAnIpv4AddressIsNotListedAndANumericHostNeedsNoQuery)
{
    OscServiceBrowser browser(selector.combo, player, std::chrono::milliseconds(300));
    // A host with an IPv6 address alone (the shell's OSC cannot reach it) and a host whose address never
    // comes are skipped once the time-out has passed; the services behind them are listed.
    for (const auto& [name, host, address] :
         {std::tuple<std::string, std::string, std::string>{"Six", "six.local.", "fd00::77"},
          {"Silent", "silent.local.", ""}})
    {
        dns.setResolve(true, host, 9100);
        if (!address.empty())
            dns.setAddress(host, address);
        const int queriesBefore = dns.queries();
        dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, name);
        ASSERT_TRUE(pumpUntil([&] { return dns.queries() > queriesBefore; }));
    }
    const int queriesBefore = dns.queries();
    announce(dns, selector, "Numeric", "192.0.2.40.", 9101, "192.0.2.41");
    EXPECT_EQ(dns.queries(), queriesBefore) << "a numeric host is its own address";
    EXPECT_EQ(browser.lookup("192.0.2.40.").address, "192.0.2.40");
    EXPECT_EQ(selector.items(), juce::StringArray({"Mouse", "192.0.2.40."}));
}

TEST_F(OscServiceBrowserTest, ChoosingAHostSubscribesTheShellAndMouseGivesTheOrientationBack)
{
    // The orientation source: a UDP peer that answers the shell's subscription with a yaw. Its host's name is
    // one the system cannot resolve; DNS-SD gives its address.
    UdpPeer source(0x7f000002);
    OscServiceBrowser browser(selector.combo, player);
    // The source is the second host: its item is id 3, and its own address and port are subscribed to.
    announce(dns, selector, "Other tracker", "studio-a.local.", 9001, "192.0.2.11");
    announce(dns, selector, "Head tracker", "head-tracker.invalid.", source.getPort(), "127.0.0.2");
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
    withdraw(dns, selector, "Head tracker", "head-tracker.invalid.");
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
                 static_cast<std::uint16_t>(9100 + i), "192.0.2." + std::to_string(100 + i));
    EXPECT_EQ(selector.items().size(), 13);
    EXPECT_EQ(browser.lookupPort("host-9.local."), 9109);
    EXPECT_EQ(browser.lookupPort("host-10.local."), OscServiceBrowser::kUnknownPort);
    // The ring has room again.
    announce(dns, selector, "T12", "host-12.local.", 9112, "192.0.2.112");
    EXPECT_EQ(browser.lookupPort("host-12.local."), 9112);
}

TEST_F(OscServiceBrowserTest, ConcurrentDestructionWhileAResolutionWaitsReleasesEverything)
{
    // A resolution, or a query of the host's address, that would wait an hour, and a reply that never comes:
    // destruction interrupts each and joins the thread, which releases its references itself (the browse's,
    // the resolution's, the query's).
    enum Waiting
    {
        forReplies,
        forResolution,
        forAddress
    };
    for (int round = 0; round < 6; ++round)
    {
        const auto waiting = static_cast<Waiting>(round % 3);
        const int deallocatedBefore = dns.deallocations();
        auto browser = std::make_unique<OscServiceBrowser>(selector.combo, player, std::chrono::hours(1));
        ASSERT_TRUE(pumpUntil([&] { return dns.browsing(); }));
        if (waiting != forReplies)
        {
            // A host without an address record: its query never answers.
            dns.setResolve(waiting == forAddress, "silent-" + std::to_string(round) + ".local.", 9000);
            const int resolvesBefore = dns.resolves(), queriesBefore = dns.queries();
            dns.queueBrowseReply(kDNSServiceFlagsAdd, 0, "Silent " + std::to_string(round));
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return dns.resolves() > resolvesBefore &&
                           (waiting == forResolution || dns.queries() > queriesBefore);
                }));
        }
        browser.reset();
        EXPECT_FALSE(dns.browsing());
        EXPECT_EQ(dns.deallocations(), deallocatedBefore + 1 + static_cast<int>(waiting));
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

/** The IPv4 addresses of this machine's interfaces, as the system lists them. */
juce::StringArray ownAddresses()
{
    juce::StringArray addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
        {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                        sizeof text);
            addresses.add(text);
        }
    ::freeifaddrs(list);
    return addresses;
}

using Child = testsupport::ChildProcess;

const std::string kSubtype = "--subtype=_ombrasono-orientation._sub._osc._udp";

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
        Child publisher({"avahi-publish", "-s", kSubtype, name, "_osc._udp", "9321"});
        ASSERT_TRUE(publisher.started());
        const bool listed = pumpUntil([&] { return selector.enabled(host); }, 15000);
        EXPECT_TRUE(listed) << selector.items().joinIntoString("|") << " for " << host;
        EXPECT_EQ(selector.items()[0], "Mouse");
        if (listed)
        {
            EXPECT_EQ(browser.lookupPort(host), 9321);
            // The address DNS-SD gives for this machine's name is one of its own.
            const juce::String address = browser.lookup(host).address;
            EXPECT_TRUE(ownAddresses().contains(address))
                << address << " is not among " << ownAddresses().joinIntoString(" ");
        }

        publisher.stop();
        if (listed)
        {
            EXPECT_TRUE(pumpUntil([&] { return !selector.enabled(host); }, 15000));
            EXPECT_EQ(browser.lookupPort(host), OscServiceBrowser::kUnknownPort);
        }
    }
    EXPECT_TRUE(DnsSdDaemons::stop());
}

TEST(OscServiceBrowserAvahiTest, AHostNameThatOnlyDnsSdKnowsIsSubscribedToAtItsAddress)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    PrivateTempDir temp;
    ASSERT_TRUE(DnsSdDaemons::start());
    ASSERT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
    {
        // Two hosts of the test's own, published as address records alone: the tracker's, at the address of
        // the peer playing the tracker (127.0.0.2), and one with an IPv6 address alone.
        const std::string id = std::to_string(::getpid());
        const std::string trackerHost = "ombra-tracker-" + id + ".local";
        const std::string sixHost = "ombra-six-" + id + ".local";
        UdpPeer source(0x7f000002);
        QLN::PluginShellClient(QLN::PluginShell::get(), nullptr)
            .setOrientationSourceType(QLN::PluginShell::VideoView);
        Selector selector;
        QLN::BreakoutPlayer player;
        const auto timeout = std::chrono::milliseconds(1500);
        OscServiceBrowser browser(selector.combo, player, timeout);

        Child sixAddress({"avahi-publish", "-a", "-R", sixHost, "fd00::7"});
        Child six({"avahi-publish", "-s", "-H", sixHost, kSubtype, "Ombra six " + id, "_osc._udp", "9322"});
        Child trackerAddress({"avahi-publish", "-a", "-R", trackerHost, "127.0.0.2"});
        Child tracker({"avahi-publish", "-s", "-H", trackerHost, kSubtype, "Ombra tracker " + id, "_osc._udp",
                       std::to_string(source.getPort())});
        ASSERT_TRUE(sixAddress.started() && six.started() && trackerAddress.started() && tracker.started());

        // Without an mDNS name service the system's resolver does not know the name.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        const bool systemKnowsIt = ::getaddrinfo(trackerHost.c_str(), nullptr, &hints, &found) == 0;
        if (found != nullptr)
            ::freeaddrinfo(found);
        if (systemKnowsIt)
            std::cout << "note: the system resolves " << trackerHost << " itself (an mDNS name service?)\n";

        const juce::String host(trackerHost + ".");
        ASSERT_TRUE(pumpUntil([&] { return selector.enabled(host); }, 15000))
            << selector.items().joinIntoString("|") << " without " << host;
        EXPECT_EQ(browser.lookup(host).address, "127.0.0.2");
        EXPECT_EQ(browser.lookupPort(host), source.getPort());

        // Chosen, the subscription reaches the peer, which listens on 127.0.0.2 alone.
        selector.choose(selector.items().indexOf(host) + 1);
        const auto request = source.receive(std::chrono::seconds(5));
        ASSERT_TRUE(request.has_value()) << "no subscription reached 127.0.0.2";
        osc::ReceivedPacket packet(reinterpret_cast<const char*>(request->bytes.data()),
                                   static_cast<osc::osc_bundle_element_size_t>(request->bytes.size()));
        EXPECT_STREQ(osc::ReceivedMessage(packet).AddressPattern(), "/qln/listener/subscribe");

        // The host with an IPv6 address alone is never listed: its services (one per interface and protocol)
        // have all timed out by now.
        pumpUntil([] { return false; }, static_cast<int>(4 * timeout.count()));
        EXPECT_FALSE(selector.items().contains(juce::String(sixHost + ".")))
            << selector.items().joinIntoString("|");
        selector.choose(1);
    }
    EXPECT_TRUE(DnsSdDaemons::stop());
}

} // namespace
