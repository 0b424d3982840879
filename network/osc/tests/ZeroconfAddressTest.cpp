#include "network/osc/ZeroconfBrowse.h"

#include "DnsSdBinding.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/DnsSdDaemons.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The address of a resolved service's host, asked of DNS-SD: a numeric host as it stands, a name through its
// address record, which Avahi publishes for host names the system's resolver need not know.

namespace
{

TEST(ZeroconfAddressTest, ANumericHostIsItsOwnAddressAndANameNeedsTheLibrary)
{
    DnsSdBinding::release();
    struct Case
    {
        const char* host;
        const char* address;
    };
    for (const Case& c : {Case{"192.0.2.5.", "192.0.2.5"}, Case{"192.0.2.5", "192.0.2.5"},
                          Case{"studio.local.", ""}, Case{"", ""}, Case{"fd00::5", ""}})
        EXPECT_EQ(Zeroconf::resolveAddress({c.host, 9000, 0}, std::chrono::hours(1)), c.address) << c.host;
    DnsSdBinding::load(DnsSdBinding::kLibraryName);
}

using Child = testsupport::ChildProcess;

TEST(ZeroconfAddressAvahiTest,
     AHostOnlyAvahiKnowsGivesItsIpv4AddressAndAConcurrentStopEndsAQueryThatWouldWaitAnHour)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(DnsSdDaemons::start());
    ASSERT_TRUE(DnsSdBinding::load(DnsSdBinding::kLibraryName));
    {
        const std::string id = std::to_string(::getpid());
        const std::string four = "ombra-four-" + id + ".local", six = "ombra-six-" + id + ".local";
        Child fourAddress({"avahi-publish", "-a", "-R", four, "192.0.2.77"});
        Child sixAddress({"avahi-publish", "-a", "-R", six, "fd00::77"});
        ASSERT_TRUE(fourAddress.started() && sixAddress.started());

        // The records take a moment to be established: the query is asked again until it answers.
        std::string address;
        for (int i = 0; i < 20 && address.empty(); ++i)
            address = Zeroconf::resolveAddress({four + ".", 9000, 0}, std::chrono::milliseconds(500));
        EXPECT_EQ(address, "192.0.2.77");
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (::getaddrinfo(four.c_str(), nullptr, &hints, &found) == 0)
            std::cout << "note: the system resolves " << four << " itself (an mDNS name service?)\n";
        if (found != nullptr)
            ::freeaddrinfo(found);

        // An IPv6 address alone gives no IPv4 address.
        EXPECT_EQ(Zeroconf::resolveAddress({six + ".", 9000, 0}, std::chrono::milliseconds(1500)), "");

        // A name nobody publishes, asked for an hour on another thread: the stop descriptor ends the wait.
        const int stopFd = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stopFd, 0);
        std::string silent = "unset";
        std::thread asking(
            [&]
            {
                silent = Zeroconf::resolveAddress({"ombra-nobody-" + id + ".local.", 9000, 0},
                                                  std::chrono::hours(1), stopFd);
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(stopFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        asking.join();
        EXPECT_EQ(silent, "");
        ::close(stopFd);
    }
    EXPECT_TRUE(DnsSdDaemons::stop());
}

} // namespace
