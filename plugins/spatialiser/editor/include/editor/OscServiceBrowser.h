#pragma once

// The services behind the breakout view's head-tracking selector: the OSC orientation sources that announce
// themselves on the local network by DNS-SD. A browse thread keeps the selector's items up to date (one item
// per host after "Mouse", id = position + 1; items are disabled when their service goes and enabled again
// when it comes back, never removed) and hands each change to the message thread through a small event ring,
// from which the table of the hosts' addresses and ports is brought up to date when a host is chosen.
// Choosing a host subscribes the plug-in shell's listener orientation to it; choosing "Mouse" gives the
// orientation back to the player.
//
// The host's address is asked of DNS-SD along with its name: a name under ".local." is known to the system's
// resolver only through an mDNS name service, and the shell's subscription goes to the numeric address. The
// shell's OSC is IPv4: a service whose host gives no IPv4 address is not listed.

#include "editor/OscBrowseThread.h"
#include "ui/widgets/ComboBox.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace QLN
{
class BreakoutPlayer;

class OscServiceBrowser : private ComboBox::Listener
{
  public:
    /** The type the orientation sources announce: "_osc._udp" with the subtype "ombrasono-orientation". */
    static constexpr const char* kServiceType = "_osc._udp,ombrasono-orientation";
    static constexpr int kEventSlots = 10;
    /** The port of a host the table does not hold. */
    static constexpr std::uint16_t kUnknownPort = 65535;

    /** Listens to the selector, which holds "Mouse" as item 1 (the header puts it there), and starts the
        browse thread. A resolution gives up after resolveTimeout, or when the browser goes. Message thread.
     */
    OscServiceBrowser(ComboBox& headTrackingCombo, BreakoutPlayer& player,
                      std::chrono::milliseconds resolveTimeout = Zeroconf::kResolveTimeout);
    /** Stops and joins the browse thread first, so that no reply reaches the selector or the events after. */
    ~OscServiceBrowser() override;

    OscServiceBrowser(const OscServiceBrowser&) = delete;
    OscServiceBrowser& operator=(const OscServiceBrowser&) = delete;

    /** A browse reply (browse thread): resolves the service and its host's IPv4 address, and brings the
        selector (under the message manager's lock) and the event ring up to date. Errors, other types and
        services that cannot be resolved to an IPv4 address and a port are ignored. */
    void browseReply(Zeroconf::BrowseServiceRef& ref, std::uint32_t flags, std::uint32_t interfaceIndex,
                     std::int32_t errorCode, const char* serviceName, const char* regtype,
                     const char* replyDomain);

    /** Where a host's orientation source listens. */
    struct Endpoint
    {
        juce::String address; ///< numeric IPv4 address; empty for a host the table does not hold
        std::uint16_t port = kUnknownPort;
    };

    /** Applies the waiting events to the table, then the address and port of the first entry of the host
        ({empty, kUnknownPort} without one). Message thread. */
    Endpoint lookup(const juce::String& host);
    /** lookup (host).port. */
    std::uint16_t lookupPort(const juce::String& host) { return lookup(host).port; }

    /** Whether the browse thread is still waiting for replies (false without a DNS-SD service). */
    bool isBrowsing() const { return browseThread != nullptr && browseThread->isThreadRunning(); }

  private:
    struct ServiceEvent
    {
        bool removed = false;
        juce::String host;
        juce::String address;
        std::uint16_t port = 0;
    };
    struct ServiceEntry
    {
        juce::String host;
        Endpoint endpoint;
    };

    void comboBoxChanged(ComboBox* combo, int selectedItemIndex, juce::String itemText) override;
    /** The id of the host's item: 1 + the position of the first item with that text, else a new id. */
    int itemIdFor(const juce::String& host) const;

    ComboBox& headTrackingCombo;
    BreakoutPlayer& player;
    const std::chrono::milliseconds resolveTimeout;
    int stopFd = -1; // the browse thread's, set before it starts

    // One producer (the browse thread), one consumer (the message thread).
    std::array<ServiceEvent, kEventSlots> serviceEvents;
    std::atomic<std::uint64_t> eventsWritten{0};
    std::atomic<std::uint64_t> eventsRead{0};
    juce::Array<ServiceEntry> serviceTable; // message thread
    // Where each announced service was resolved to, for its removal (browse thread).
    struct ResolvedEndpoint
    {
        Zeroconf::ResolvedService service;
        std::string address;
    };
    std::unordered_map<Zeroconf::Service, ResolvedEndpoint, Zeroconf::ServiceHash> resolvedServices;

    std::unique_ptr<OscBrowseThread> browseThread; // last: stopped before the members its replies touch
};

} // namespace QLN
