// The clock discovery and resolution against a DNS-SD library the tests drive.
#include "LauncherTestSupport.h"
#include "ServiceRegistry.h"
#include "VideoOptions.h"
#include "network/osc/ZeroconfBrowse.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <stdexcept>

using namespace LauncherTest;

namespace
{

// The loopback interface's index and name: the interface every machine has.
std::uint32_t loopbackIndex()
{
    // Gives 0 when there is no such interface, which the tests that need it rule out first.
    return ::if_nametoindex("lo");
}

std::vector<juce::String> items(QLN::ComboBox& combo)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < combo.getNumItems(); ++i)
        texts.push_back(combo.getItemText(i));
    // The registry's hash map yields its rows in no fixed order, so they are sorted before
    // comparison.
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(ServiceRegistryTest, DisplayNamesIdsAndRemoval)
{
    const std::uint32_t lo = loopbackIndex();
    ASSERT_NE(lo, 0u);
    struct Case
    {
        Zeroconf::Service service;
        std::string display;
    };
    // No interface has index 999999, so its name comes back empty and only the brackets remain.
    for (const auto& c : {Case{{"Studio", "_osc._udp.", "local.", lo}, "Studio (lo)"},
                          Case{{"Studio", "_osc._udp.", "example.org.", lo}, "Studioexample.org. (lo)"},
                          Case{{"Studio", "_osc._udp.", "local.", 999999}, "Studio ()"}})
        EXPECT_EQ(Zeroconf::ServiceRegistry::displayName(c.service), c.display);

    Zeroconf::ServiceRegistry registry;
    const Zeroconf::Service a{"A", "_osc._udp.", "local.", lo}, b{"B", "_osc._udp.", "local.", lo};
    registry.add(a);
    registry.add(b);
    registry.add(a); // a second id; the newer one is listed
    EXPECT_EQ(registry.get(1), a);
    EXPECT_EQ(registry.get(2), b);
    EXPECT_EQ(registry.getByDisplayName("B (lo)"), b);
    auto listed = registry.items();
    std::sort(listed.begin(), listed.end());
    // The ids were given as A 1, B 2, A 3. The list has one row per service, with A under its
    // latest id.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{"A (lo)", 3}, {"B (lo)", 2}}));

    registry.remove(a);
    // Removal takes the listed id 3 and the display name with it.
    EXPECT_THROW(registry.get(3), std::out_of_range);
    EXPECT_FALSE(registry.find(3).has_value());
    EXPECT_THROW(registry.getByDisplayName("A (lo)"), std::out_of_range);
    registry.add(a);
    EXPECT_EQ(registry.items().size(), 2u);
    // Three ids were used before the removal, so the service returns under 4 and not under a freed
    // number.
    EXPECT_EQ(registry.find(4), a) << "ids are never reused";
}

// The fake library belongs to the fixture, so it outlives the forms that the test bodies create.
struct ClockDiscoveryTest : ::testing::Test
{
    FakeDnsSd dns;
};

TEST_F(ClockDiscoveryTest, ABatchRefillsTheSelectorOnceAndRemovalsFallBackToNoSelection)
{
    const std::uint32_t lo = loopbackIndex();
    auto options = std::make_unique<QLN::VideoOptions>();
    auto& selector = options->getClockSelector();
    // The browse starts on the form's own thread, so the test has to wait until the fake has seen
    // it.
    ASSERT_TRUE(pumpUntil([&] { return dns.browsing(); }));
    // The subtype after the comma in kClockServiceType reaches the library in its "_sub" form.
    EXPECT_EQ(dns.lastBrowseType(), "_ombrasono-clock._sub._osc._udp");

    // Three replies, the first two announcing more: one refill, at the last.
    dns.queueBrowseReply(kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, lo, 0, "Studio");
    // The same name on another interface is a separate service with a row of its own.
    dns.queueBrowseReply(kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 999999, 0, "Studio");
    dns.queueBrowseReply(kDNSServiceFlagsAdd, lo, 0, "Edit Suite", "_osc._udp.", "example.org.");
    ASSERT_TRUE(pumpUntil([&] { return selector.getNumItems() == 3; }));
    // Gives a surplus refill time to show, so that the count of 1 means something.
    pump(50);
    EXPECT_EQ(options->getRefillCount(), 1);
    EXPECT_EQ(items(selector),
              (std::vector<juce::String>{"Edit Suiteexample.org. (lo)", "Studio ()", "Studio (lo)"}));
    // A refill selects nothing by itself.
    EXPECT_EQ(selector.getSelectedId(), 0);
    EXPECT_EQ(options->getSelectedClockService(), nullptr);

    // A reply with an error changes nothing.
    dns.queueBrowseReply(kDNSServiceFlagsAdd, lo, -65537, "Broken");
    // That nothing happens can't be waited for as a condition, so a fixed time is allowed to pass.
    pump(100);
    EXPECT_EQ(selector.getNumItems(), 3);

    // The selection survives a refill while its service is there, and goes with it.
    int studioOnLo = 0;
    // The row is found by its text, because neither its position nor its id is assumed here.
    for (int i = 0; i < selector.getNumItems(); ++i)
        if (selector.getItemText(i) == "Studio (lo)")
            studioOnLo = selector.getInternalCombo().getItemId(i);
    selector.setSelectedId(studioOnLo, juce::sendNotificationSync);
    ASSERT_NE(options->getSelectedClockService(), nullptr);
    EXPECT_EQ(*options->getSelectedClockService(), (Zeroconf::Service{"Studio", "_osc._udp.", "local.", lo}));
    // Flags of 0 mean a removal with nothing more to come. It has to repeat the type and domain of
    // the reply that added the service, or the registry wouldn't find it.
    dns.queueBrowseReply(0, lo, 0, "Edit Suite", "_osc._udp.", "example.org.");
    ASSERT_TRUE(pumpUntil([&] { return selector.getNumItems() == 2; }));
    EXPECT_EQ(selector.getSelectedId(), studioOnLo);

    // Removed: until the refill the registry no longer knows the id (no selection), then it is gone.
    options->getServices().remove(Zeroconf::Service{"Studio", "_osc._udp.", "local.", lo});
    // The selector still holds the old id at this point; the registry lookup is what turns it into
    // no selection.
    EXPECT_EQ(options->getSelectedClockService(), nullptr);
    // The registry has already forgotten this service, so the reply removes nothing there, but it
    // still triggers the refill.
    dns.queueBrowseReply(0, lo, 0, "Studio");
    ASSERT_TRUE(pumpUntil([&] { return selector.getNumItems() == 1; }));
    // The selector is cleared with an asynchronous notification, which needs time to be delivered.
    pump(50);
    EXPECT_EQ(selector.getSelectedId(), 0);
    EXPECT_EQ(selector.getInternalCombo().getText(), "");
    EXPECT_EQ(options->getSelectedClockService(), nullptr);
}

TEST_F(ClockDiscoveryTest, ResolveGivesTheHostAsRepliedThePortInHostOrderAndTheInterface)
{
    const Zeroconf::Service service{"Studio", "_ombrasono-clock._sub._osc._udp", "local.", 12};
    // The port is given as two bytes, high byte first: 0x1F * 256 + 0x90 = 7936 + 144 = 8080.
    dns.setResolve(true, 0, "studio-mac.local.", 0x1F, 0x90, 12);
    const auto resolved = Zeroconf::resolve(service);
    EXPECT_EQ(resolved.host, "studio-mac.local.");
    EXPECT_EQ(resolved.port, 8080);
    EXPECT_EQ(resolved.interfaceIndex, 12u);
    EXPECT_EQ(dns.lastResolveInterface(), 12u);
    EXPECT_EQ(dns.lastResolveName(), "Studio");
    // The service was described with its subtype, but the library must be asked with the plain
    // type.
    EXPECT_EQ(dns.lastResolveType(), "_osc._udp");

    struct Failure
    {
        const char* what;
        bool answers;
        std::int32_t error;
        unsigned char high, low;
    };
    // Both cases do get an answer: one reports an error, the other succeeds with a port nobody can
    // connect to. The resolve has to refuse both alike.
    for (const auto& f : {Failure{"error reply", true, -65537, 0x1F, 0x90}, Failure{"port 0", true, 0, 0, 0}})
    {
        SCOPED_TRACE(f.what);
        dns.setResolve(f.answers, f.error, "studio-mac.local.", f.high, f.low, 12);
        // Written out instead of using EXPECT_THROW so that the message can be compared too.
        try
        {
            Zeroconf::resolve(service);
            ADD_FAILURE() << "resolved";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "service resolution failed");
        }
    }
    // Taken after the earlier resolves, so the difference below belongs to the timed-out one
    // alone.
    const int deallocatedBefore = dns.deallocations();

    // A service that never answers: the resolve gives up after its time-out instead of waiting for ever.
    dns.setResolve(false, 0, "", 0, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Zeroconf::resolve(service, std::chrono::milliseconds(300)), std::runtime_error);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 50 ms for timer inaccuracy. The upper one is wide enough for a slow
    // machine, yet still catches a wait without end.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(dns.deallocations(), deallocatedBefore + 1) << "the reference is released";
}

TEST(ClockDiscoveryWithoutServiceTest, NoLibraryMeansNoBrowseAndAFailedResolve)
{
    // Unloads the library, so the browse gets no service reference and its thread ends without
    // entering the loop.
    DnsSdBinding::release();
    auto options = std::make_unique<QLN::VideoOptions>();
    EXPECT_TRUE(pumpUntil([&] { return !options->isBrowsing(); })) << "nothing to wait for";
    EXPECT_EQ(options->getClockSelector().getNumItems(), 0);
    EXPECT_THROW(Zeroconf::resolve({"Studio", "_osc._udp.", "local.", 0}), std::runtime_error);
    // The form goes before the library is loaded again; the reload restores it for the tests that
    // follow.
    options.reset();
    DnsSdBinding::load(DnsSdBinding::kLibraryName);
}

TEST_F(ClockDiscoveryTest, ConcurrentRepliesNeverReachADestroyedForm)
{
    // Forms go while their browse is busy delivering: each browse thread is stopped and joined, and its
    // reference released, before the form's members go.
    for (int round = 0; round < 20; ++round)
    {
        // Read anew in each round, as every form releases one reference.
        const int deallocatedBefore = dns.deallocations();
        auto options = std::make_unique<QLN::VideoOptions>();
        ASSERT_TRUE(pumpUntil([&] { return dns.browsing(); }));
        for (int i = 0; i < 5; ++i)
            dns.queueBrowseReply(kDNSServiceFlagsAdd, loopbackIndex(), 0, "Studio " + std::to_string(i));
        // Even rounds let some replies through. Odd rounds destroy the form at once, when its
        // thread may still be waiting for the message-thread lock.
        if (round % 2 == 0)
            pump(2);
        options.reset();
        // No pumping is needed here: the reference is released on the browse thread, and the
        // destructor has waited for that thread.
        EXPECT_FALSE(dns.browsing());
        EXPECT_EQ(dns.deallocations(), deallocatedBefore + 1);
        // Replies queued now have no browse to go to.
        dns.queueBrowseReply(kDNSServiceFlagsAdd, loopbackIndex(), 0, "Late");
        // Gives a stray delivery the chance to show itself before the next round.
        pump(5);
    }
}

} // namespace
