#include "network/osc/OscSource.h"
#include "network/osc/Zeroconf.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Registration through Avahi's DNS-SD library with a system D-Bus and avahi-daemon that the test starts
// itself and stops afterwards; avahi-browse is the independent observer.

namespace
{

const std::string kStateFolder = std::string(OMBRA_TEST_STATE_FOLDER) + "/dnssd_daemons";

bool daemons(const char* verb)
{
    const std::string command = std::string("'") + OMBRA_DNSSD_DAEMONS_SCRIPT + "' " + verb + " '" + kStateFolder + "'";
    return std::system(command.c_str()) == 0;
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

// The resolved entries of the clock subtype that carry this name, as avahi-browse prints them.
std::string browseClock(const std::string& name)
{
    const std::string all = run("avahi-browse -rtp _ombrasono-clock._sub._osc._udp 2>/dev/null");
    std::string found;
    size_t start = 0;
    while (start < all.size())
    {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        if (line.rfind("=;", 0) == 0 && line.find(";" + name + ";") != std::string::npos)
            found += line + "\n";
        start = end + 1;
    }
    return found;
}

TEST(ZeroconfAvahiTest, TheClockServiceIsAdvertisedWithItsPortWhileRegisteredAndNothingFailsWithoutTheDaemon)
{
    if (::geteuid() != 0 || std::system("command -v avahi-daemon avahi-browse dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "needs root and avahi-daemon, avahi-utils and dbus to start the daemons";
    ASSERT_TRUE(daemons("start"));

    OscSource source("/qln/transport", 6100, nullptr);
    const std::string name = "OmbraClockTest-" + std::to_string(::getpid());
    auto owner = Zeroconf::registerService(0, 0, name.c_str(), "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                           htons(source.getPort()), 0, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(owner->serviceRef, nullptr);

    std::string seen;
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt)
        seen = browseClock(name);
    EXPECT_NE(seen.find(";" + std::to_string(source.getPort()) + ";"), std::string::npos) << seen;

    owner.reset(); // withdraws the service
    std::string after = "?";
    for (int attempt = 0; attempt < 10 && !after.empty(); ++attempt)
        after = browseClock(name);
    EXPECT_EQ(after, "");

    ASSERT_TRUE(daemons("stop"));
    auto without = Zeroconf::registerService(0, 0, name.c_str(), "_osc._udp,ombrasono-clock", nullptr, nullptr,
                                             htons(source.getPort()), 0, nullptr, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(without->serviceRef, nullptr);
}

} // namespace
