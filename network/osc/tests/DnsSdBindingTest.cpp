#include "network/osc/DnsSd.h"
#include "network/osc/Zeroconf.h"

#include "DnsSdBinding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <string>

// The binding loaded with the test tree's stand-ins of the DNS-SD library: one with every entry, one
// without DNSServiceRegister, and a path where there is none.

namespace
{

// A recognisable value that points to no real object: if it is still there after a call, the entry
// did not write to its output.
DNSServiceRef const untouched = reinterpret_cast<DNSServiceRef>(0x5a5a);

template <typename T> T fakeFunction(const char* library, const char* name)
{
    // With RTLD_NOLOAD the library is not loaded a second time; the handle is the instance the
    // binding uses, so both see the same counters. If the binding has not loaded it, the handle is
    // null and the expectation fails.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << library;
    void* f = handle != nullptr ? ::dlsym(handle, name) : nullptr;
    // This gives back just the reference taken above. The returned pointer stays valid because the
    // binding still holds the library, and must not be called after a release().
    if (handle != nullptr)
        ::dlclose(handle);
    return reinterpret_cast<T>(f);
}

class DnsSdBindingTest : public ::testing::Test
{
  protected:
    // Runs after a failed assertion as well, so no test inherits the library of the one before.
    void TearDown() override { DnsSdBinding::release(); }
};

// Every entry reports "not running" and leaves its output alone: no library, or a released binding.
void expectNotRunning()
{
    DNSServiceRef ref = untouched;
    EXPECT_EQ(DNSServiceRegister(&ref, 0, 0, nullptr, "_osc._udp", nullptr, nullptr, htons(9000), 0, nullptr,
                                 nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, untouched);
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_osc._udp", nullptr, nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, untouched);
    EXPECT_EQ(DNSServiceResolve(&ref, 0, 0, "n", "_osc._udp", "local.", nullptr, nullptr),
              kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, untouched);
    // The made-up reference can be passed here because the call is expected to end in the binding;
    // a real library would follow the pointer.
    EXPECT_EQ(DNSServiceProcessResult(untouched), kDNSServiceErr_ServiceNotRunning);
    DNSServiceRefDeallocate(untouched); // returns at once
}

TEST_F(DnsSdBindingTest, WithoutTheLibraryEveryCallReportsTheServiceNotRunning)
{
    // The folder in this path does not exist, so the load has to fail rather than fall back to
    // another library.
    EXPECT_FALSE(DnsSdBinding::load(std::string(OMBRA_FAKE_DNSSD_FOLDER) + "/no-such/libdns_sd.so.1"));
    expectNotRunning();

    // Taken after the calls above, so that the last check covers the registration and the
    // destruction of its owner alone.
    const int before = DnsSdBinding::lookupCount();
    auto owner = Zeroconf::registerService(0, 0, nullptr, "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                           htons(6100), 0, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // The owner exists although the registration failed; the null reference is the sign of the
    // failure.
    EXPECT_EQ(owner->serviceRef, nullptr);
    owner.reset(); // destroying it does nothing
    EXPECT_EQ(DnsSdBinding::lookupCount(), before);
}

TEST_F(DnsSdBindingTest, AfterTheReleaseEveryCallReportsTheServiceNotRunning)
{
    ASSERT_TRUE(DnsSdBinding::load(OMBRA_FAKE_DNSSD_FULL));
    DNSServiceRef ref = nullptr;
    // This successful call makes the binding find DNSServiceBrowse before the release. The checks
    // that follow therefore also show that an entry found earlier is not called any more.
    ASSERT_EQ(DNSServiceBrowse(&ref, 0, 0, "_osc._udp", nullptr, nullptr, nullptr), kDNSServiceErr_NoError);
    DnsSdBinding::release();
    expectNotRunning();
}

TEST_F(DnsSdBindingTest, AFoundEntryIsCalledWithItsArgumentsAndLookedUpOnce)
{
    ASSERT_TRUE(DnsSdBinding::load(OMBRA_FAKE_DNSSD_FULL));
    const int before = DnsSdBinding::lookupCount();

    std::string repliedType;
    int replies = 0;
    std::unique_ptr<Zeroconf::RegisterServiceRef> owner;
    owner = Zeroconf::registerService(0, 0, nullptr, "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                      htons(6123), 0, nullptr,
                                      [&](Zeroconf::RegisterServiceRef& ref, unsigned int, int error,
                                          const char*, const char* type, const char*)
                                      {
                                          EXPECT_NE(ref.callback, nullptr);
                                          EXPECT_EQ(error, 0);
                                          repliedType = type;
                                          ++replies;
                                      });
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(owner->serviceRef, nullptr);
    EXPECT_EQ(replies, 1);
    // The callback and the library both see the type with the underscore added to its subtype.
    EXPECT_EQ(repliedType, "_osc._udp,_ombrasono-clock");
    EXPECT_STREQ(fakeFunction<const char* (*)()>(OMBRA_FAKE_DNSSD_FULL, "fakeLastRegtype")(),
                 "_osc._udp,_ombrasono-clock");
    // The port is passed on in network byte order, exactly as the caller supplied it, so both
    // sides of the comparison are swapped.
    EXPECT_EQ(fakeFunction<std::uint16_t (*)()>(OMBRA_FAKE_DNSSD_FULL, "fakeLastPort")(), htons(6123));

    auto second = Zeroconf::registerService(0, 0, nullptr, "_osc._udp", nullptr, nullptr, htons(1), 0,
                                            nullptr, nullptr);
    // Two registrations, one lookup: the second uses the pointer found by the first.
    EXPECT_EQ(DnsSdBinding::lookupCount(), before + 1) << "DNSServiceRegister is looked up once";

    auto deallocations = fakeFunction<int (*)()>(OMBRA_FAKE_DNSSD_FULL, "fakeDeallocations");
    owner.reset();
    second.reset();
    // Each owner deallocates its own reference when it is destroyed.
    EXPECT_EQ(deallocations(), 2);
    // In all, two registrations and two deallocations cost two lookups.
    EXPECT_EQ(DnsSdBinding::lookupCount(), before + 2) << "and DNSServiceRefDeallocate once";
}

// A failed lookup is not remembered: three calls raise the count by three, whereas an entry that
// was found is looked up once.
TEST_F(DnsSdBindingTest, AMissingEntryReportsTheServiceNotRunningAndIsLookedUpAgain)
{
    ASSERT_TRUE(DnsSdBinding::load(OMBRA_FAKE_DNSSD_PARTIAL));
    const int before = DnsSdBinding::lookupCount();
    for (int call = 1; call <= 3; ++call)
    {
        // Set anew in each round, so that every call is checked for leaving its output alone.
        DNSServiceRef ref = untouched;
        EXPECT_EQ(DNSServiceRegister(&ref, 0, 0, nullptr, "_osc._udp", nullptr, nullptr, 1, 0, nullptr,
                                     nullptr, nullptr),
                  kDNSServiceErr_ServiceNotRunning);
        EXPECT_EQ(ref, untouched);
        EXPECT_EQ(DnsSdBinding::lookupCount(), before + call);
    }
    // The entries the library has still work.
    DNSServiceRef ref = nullptr;
    // One missing entry must not make the whole library count as absent.
    EXPECT_EQ(DNSServiceBrowse(&ref, 0, 0, "_osc._udp", nullptr, nullptr, nullptr), kDNSServiceErr_NoError);
    EXPECT_EQ(DNSServiceProcessResult(ref), kDNSServiceErr_NoError);
}

TEST_F(DnsSdBindingTest, AServiceWithoutANameOfItsOwnTakesAnotherWhenTheComputersNameIsTaken)
{
    ASSERT_TRUE(DnsSdBinding::load(OMBRA_FAKE_DNSSD_FULL));
    auto refuse = fakeFunction<void (*)(int)>(OMBRA_FAKE_DNSSD_FULL, "fakeRefuseNames");
    auto registrations = fakeFunction<int (*)()>(OMBRA_FAKE_DNSSD_FULL, "fakeRegistrations");
    auto lastName = fakeFunction<const char* (*)()>(OMBRA_FAKE_DNSSD_FULL, "fakeLastName");
    // The calls below go straight through these pointers, so a missing one has to end the test
    // here.
    ASSERT_TRUE(refuse && registrations && lastName);

    // One byte is held back so that the text stays terminated even if a long host name is cut off.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // Repeats the binding side's rule for the computer's name, the part before the first dot, so
    // "studio.local" gives "studio".
    const std::string computer = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_EQ(Zeroconf::alternativeName(2), computer + " #2");

    // With two names taken, the computer's own name and "#2" are refused and "#3" succeeds, which
    // makes three attempts. With 1000 taken, the own name and the alternatives "#2" to "#17" all
    // fail: 1 + 16 = 17 attempts. Renaming needs both a null name and the absence of the
    // NoAutoRename flag, so the last two cases stop after one attempt.
    const struct
    {
        const char* name;
        DNSServiceFlags flags;
        int taken; // names refused before one is free
        bool advertised;
        int attempts;
        std::string lastTried; // the name of the last attempt
    } cases[] = {
        {nullptr, 0, 0, true, 1, ""},
        {nullptr, 0, 2, true, 3, Zeroconf::alternativeName(3)},
        {nullptr, 0, 1000, false, 17, Zeroconf::alternativeName(17)}, // gives up after 16 alternatives
        {nullptr, kDNSServiceFlagsNoAutoRename, 1, false, 1, ""},
        {"Studio", 0, 1, false, 1, "Studio"}, // a name the caller chose is kept or refused as it is
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lastTried + " after " + std::to_string(c.taken));
        refuse(c.taken);
        const int before = registrations();
        auto owner = Zeroconf::registerService(c.flags, 0, c.name, "_osc._udp,ombrasono-clock", nullptr,
                                               nullptr, htons(6100), 0, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->serviceRef != nullptr, c.advertised);
        EXPECT_EQ(registrations() - before, c.attempts);
        EXPECT_EQ(lastName(), c.lastTried);
        // Leaves no refusals pending for what runs next, such as those remaining after the case of
        // 1000.
        refuse(0);
    }
}

// Needs no library, as the function works on text alone. The part before the first comma is never
// changed, and a subtype gets an underscore just when it is not empty and lacks one: in
// "_osc._udp,a,_b,c" that applies to "a" and "c".
TEST(ZeroconfTypeTest, SubtypesGetALeadingUnderscore)
{
    const struct
    {
        const char* given;
        const char* advertised;
    } cases[] = {
        {"_osc._udp", "_osc._udp"},
        {"_osc._udp,ombrasono-clock", "_osc._udp,_ombrasono-clock"},
        {"_osc._udp,ombrasono-orientation", "_osc._udp,_ombrasono-orientation"},
        {"_osc._udp,_already", "_osc._udp,_already"},
        {"_osc._udp,a,_b,c", "_osc._udp,_a,_b,_c"},
        {"_osc._udp,", "_osc._udp,"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zeroconf::withUnderscoredSubtypes(c.given), c.advertised) << c.given;
}

} // namespace
