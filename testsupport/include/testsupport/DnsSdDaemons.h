#pragma once

// For DNS-SD tests: a system D-Bus and avahi-daemon started for the test and stopped again (the script
// stops only what it started), and avahi-browse as the independent observer.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

class DnsSdDaemons
{
  public:
    /** Whether this machine can run them (root, and the programs installed). */
    static bool available()
    {
        return ::geteuid() == 0 &&
               std::system("command -v avahi-daemon avahi-browse dbus-daemon >/dev/null 2>&1") == 0;
    }

    /** Starts them, first waiting until no other test process uses them or holds a service that would
        collide with this test's (see holdShared). */
    static bool start()
    {
        if (lockFd() >= 0)
            ::flock(lockFd(), LOCK_EX);
        return run("start");
    }

    static bool stop()
    {
        const bool stopped = run("stop");
        if (lockFd() >= 0)
            ::flock(lockFd(), LOCK_SH);
        return stopped;
    }

    /** For test processes that register services themselves: none of them runs while a DNS-SD test has the
        daemons (another process's service of the same name would collide with the one the test looks for). */
    static void holdShared()
    {
        if (lockFd() >= 0)
            ::flock(lockFd(), LOCK_SH);
    }

    /** The resolved entries of a service type that contain the needle (";<name>;" or ";<port>;" for
        example), as avahi-browse prints them ("=;interface;protocol;name;type;domain;host;address;port;txt"),
        one per line. */
    static std::string browse(const std::string& type, const std::string& needle)
    {
        // A resolution that never answers would keep avahi-browse waiting: it gets a few seconds.
        return entries(output("timeout 4 avahi-browse -rtp " + type + " 2>/dev/null"), "=;", needle);
    }

    /** browse() until something is found, for at most `attempts` rounds. */
    static std::string browseUntilFound(const std::string& type, const std::string& needle, int attempts = 10)
    {
        std::string seen;
        for (int i = 0; i < attempts && seen.empty(); ++i)
            seen = browse(type, needle);
        return seen;
    }

    /** Whether a service of the type whose entry contains the needle (";<name>;" for example) is still
        announced (without resolving it: quick) after about `seconds`: false as soon as it is gone. A
       withdrawn service stays in the daemon's cache for a second after its goodbye; services that other
       programs on this machine or the network announce meanwhile are no business of the test's. */
    static bool announced(const std::string& type, const std::string& needle, int seconds = 5)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do
        {
            if (entries(output("timeout 4 avahi-browse -tp " + type + " 2>/dev/null"), "+;", needle).empty())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return true;
    }

  private:
    /** The lines of avahi-browse's output that start with the kind ("+;" announced, "=;" resolved) and
        contain the needle, each with its line end. */
    static std::string entries(const std::string& all, const std::string& kind, const std::string& needle)
    {
        std::string found;
        std::size_t start = 0;
        while (start < all.size())
        {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            const std::string line = all.substr(start, end - start);
            if (line.rfind(kind, 0) == 0 && line.find(needle) != std::string::npos)
                found += line + "\n";
            start = end + 1;
        }
        return found;
    }

    static int& lockFd()
    {
        static int fd = ::open("/tmp/ombra-dnssd-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        return fd;
    }

    static bool run(const char* verb)
    {
        const std::string command = std::string("'") + OMBRA_DNSSD_DAEMONS_SCRIPT + "' " + verb + " '" +
                                    OMBRA_TEST_STATE_FOLDER + "/dnssd_daemons'";
        return std::system(command.c_str()) == 0;
    }

    static std::string output(const std::string& command)
    {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r"))
        {
            char chunk[512];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
                out.append(chunk, n);
            ::pclose(pipe);
        }
        return out;
    }
};
