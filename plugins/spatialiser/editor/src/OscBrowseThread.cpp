#include "editor/OscBrowseThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace QLN
{

OscBrowseThread::OscBrowseThread(const char* serviceType, ReplyHandler onReply_)
    : juce::Thread("OSC Browse Thread"), onReply(std::move(onReply_)), stopFd(::eventfd(0, EFD_CLOEXEC))
{
    serviceRef = Zeroconf::browse(0, 0, serviceType, nullptr,
                                  [this](Zeroconf::BrowseServiceRef& ref, DNSServiceFlags flags,
                                         std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                         const char* name, const char* type, const char* domain)
                                  { onReply(ref, flags, interfaceIndex, errorCode, name, type, domain); });
}

OscBrowseThread::~OscBrowseThread()
{
    signalThreadShouldExit();
    if (stopFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof one);
    }
    // Every wait of the thread ends on the stop descriptor or on the exit signal, so it is joined rather
    // than killed: a killed thread could leave the DNS-SD library or the message-manager lock in use.
    stopThread(-1);
    serviceRef.reset();
    if (stopFd >= 0)
        ::close(stopFd);
}

void OscBrowseThread::run()
{
    // Without a reference there is nothing to wait for: the thread ends instead of spinning. The same when
    // the service keeps failing (the daemon went away).
    int failures = 0;
    while (!threadShouldExit() && hasBrowse() && failures < 10)
    {
        if (Zeroconf::waitForReply(serviceRef->serviceRef, stopFd, -1) != 1 || threadShouldExit())
            break;
        failures =
            DNSServiceProcessResult(serviceRef->serviceRef) == kDNSServiceErr_NoError ? 0 : failures + 1;
    }
}

} // namespace QLN
