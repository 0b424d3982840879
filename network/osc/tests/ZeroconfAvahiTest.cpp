#include "network/osc/OscSource.h"
#include "network/osc/Zeroconf.h"
#include "testsupport/AvahiLeakSuppressions.h"
#include "testsupport/DnsSdDaemons.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Registration through Avahi's DNS-SD library with the daemons started by the test.

namespace
{

TEST(ZeroconfAvahiTest, TheClockServiceIsAdvertisedWithItsPortWhileRegisteredAndNothingFailsWithoutTheDaemon)
{
    if (!DnsSdDaemons::available())
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(DnsSdDaemons::start());

    OscSource source("/qln/transport", 6100, nullptr);
    const std::string name = "OmbraClockTest-" + std::to_string(::getpid());
    const std::string clockType = "_ombrasono-clock._sub._osc._udp";
    auto owner = Zeroconf::registerService(0, 0, name.c_str(), "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                           htons(source.getPort()), 0, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(owner->serviceRef, nullptr);
    const std::string seen = DnsSdDaemons::browseUntilFound(clockType, ";" + name + ";");
    EXPECT_NE(seen.find(";" + std::to_string(source.getPort()) + ";"), std::string::npos) << seen;

    // Two services without a name of their own (two plug-ins, or a plug-in and a player, on one machine):
    // the second finds the computer's name taken and takes another; both are announced with their ports.
    const std::uint16_t ports[] = {static_cast<std::uint16_t>(source.getPort() + 1),
                                   static_cast<std::uint16_t>(source.getPort() + 2)};
    std::unique_ptr<Zeroconf::RegisterServiceRef> unnamed[2];
    for (int i = 0; i < 2; ++i)
    {
        unnamed[i] = Zeroconf::registerService(0, 0, nullptr, "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                               htons(ports[i]), 0, nullptr, nullptr);
        EXPECT_NE(unnamed[i]->serviceRef, nullptr) << i;
    }
    for (std::uint16_t port : ports)
        EXPECT_NE(DnsSdDaemons::browseUntilFound(clockType, ";" + std::to_string(port) + ";"), "") << port;
    unnamed[0].reset();
    unnamed[1].reset();

    owner.reset(); // withdraws the service
    EXPECT_FALSE(DnsSdDaemons::announced(clockType, ";" + name + ";"));

    ASSERT_TRUE(DnsSdDaemons::stop());
    auto without = Zeroconf::registerService(0, 0, name.c_str(), "_osc._udp,ombrasono-clock", nullptr,
                                             nullptr, htons(source.getPort()), 0, nullptr, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(without->serviceRef, nullptr);
}

} // namespace
