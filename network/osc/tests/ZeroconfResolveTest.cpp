/*
 * Runs a one-hour resolution on a second thread against the fake DNS-SD library, whose socket
 * stays silent, while the main thread signals an eventfd. The fake's own counter then shows
 * whether the reference was given back.
 */
#include "network/osc/ZeroconfBrowse.h"

#include "DnsSdBinding.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

// A resolution on another thread whose service never answers: the stop descriptor ends it, as a browse
// thread's owner ends it when the owner goes.

namespace
{

TEST(ZeroconfResolveTest, ConcurrentStopEndsAResolutionThatWouldWaitAnHour)
{
    ASSERT_TRUE(DnsSdBinding::load(OMBRA_FAKE_DNSSD_FULL));
    // RTLD_NOLOAD returns a handle only to the copy the binding already loaded, so the counter
    // read here is the one its calls change.
    void* fake = ::dlopen(OMBRA_FAKE_DNSSD_FULL, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    const auto deallocations = reinterpret_cast<int (*)()>(::dlsym(fake, "fakeDeallocations"));
    ASSERT_NE(deallocations, nullptr);
    const int deallocatedBefore = deallocations();

    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stopFd, 0);
    bool failed = false;
    std::thread resolving(
        [&]
        {
            try
            {
                Zeroconf::resolve({"Silent", "_osc._udp.", "local.", 0}, std::chrono::hours(1), stopFd);
            }
            catch (const std::runtime_error&)
            {
                failed = true;
            }
        });
    // An eventfd stays readable until read, so a signal written before the other thread starts
    // waiting still counts.
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stopFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Joining first makes the plain bool safe to read.
    resolving.join();
    EXPECT_TRUE(failed) << "a stopped resolution reports that it failed";
    EXPECT_EQ(deallocations(), deallocatedBefore + 1) << "and releases its reference";

    ::close(stopFd);
    ::dlclose(fake);
    DnsSdBinding::release();
}

} // namespace
