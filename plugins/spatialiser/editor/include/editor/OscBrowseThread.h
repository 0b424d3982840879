#pragma once

// The thread that browses for the OSC orientation sources of the local network while the head-tracking
// selector exists. It waits on the browse's socket and on a stop descriptor, so that stopping it never waits
// for the network: destroying it returns as soon as the reply being handled (if any) is given up.

#include "network/osc/ZeroconfBrowse.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>

namespace QLN
{

class OscBrowseThread : public juce::Thread
{
  public:
    /** Browse replies: the browse, flags, interface index, error code, service name, type, domain. */
    using ReplyHandler = std::function<void(Zeroconf::BrowseServiceRef&, std::uint32_t, std::uint32_t,
                                            DNSServiceErrorType, const char*, const char*, const char*)>;

    /** Starts the browse for serviceType, whose replies go to onReply on this thread; the owner starts the
        thread right after. Without a DNS-SD service no browse starts and the thread, once started, ends at
        once. */
    OscBrowseThread(const char* serviceType, ReplyHandler onReply);
    /** Stops the thread (interrupting a wait for replies or for a resolution) and waits for it, then
        releases the browse. */
    ~OscBrowseThread() override;

    void run() override;

    /** Whether the browse started (the DNS-SD service answered). */
    bool hasBrowse() const { return serviceRef != nullptr && serviceRef->serviceRef != nullptr; }
    /** Readable once the thread has been asked to stop; a resolution on this thread waits on it too. */
    int getStopFd() const { return stopFd; }

  private:
    ReplyHandler onReply;
    const int stopFd;
    std::unique_ptr<Zeroconf::BrowseServiceRef> serviceRef;
};

} // namespace QLN
