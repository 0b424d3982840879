#include "editor/OscServiceBrowser.h"

#include "editor/BreakoutPlayer.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <exception>

namespace QLN
{

OscServiceBrowser::OscServiceBrowser(ComboBox& headTrackingCombo_, BreakoutPlayer& player_,
                                     std::chrono::milliseconds resolveTimeout_)
    : headTrackingCombo(headTrackingCombo_), player(player_), resolveTimeout(resolveTimeout_)
{
    headTrackingCombo.addListener(this);
    browseThread = std::make_unique<OscBrowseThread>(
        kServiceType,
        [this](Zeroconf::BrowseServiceRef& ref, std::uint32_t flags, std::uint32_t interfaceIndex,
               DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain)
        { browseReply(ref, flags, interfaceIndex, errorCode, name, type, domain); });
    stopFd = browseThread->getStopFd();
    browseThread->startThread();
}

OscServiceBrowser::~OscServiceBrowser()
{
    browseThread.reset();
    headTrackingCombo.removeListener(this);
}

int OscServiceBrowser::itemIdFor(const juce::String& host) const
{
    const int count = headTrackingCombo.getNumItems();
    for (int i = 0; i < count; ++i)
        if (headTrackingCombo.getItemText(i) == host)
            return i + 1;
    return count + 1;
}

void OscServiceBrowser::browseReply(Zeroconf::BrowseServiceRef&, std::uint32_t flags,
                                    std::uint32_t interfaceIndex, std::int32_t errorCode,
                                    const char* serviceName, const char* regtype, const char* replyDomain)
{
    if (errorCode != kDNSServiceErr_NoError)
        return;
    const Zeroconf::Service service{serviceName != nullptr ? serviceName : "",
                                    regtype != nullptr ? regtype : "",
                                    replyDomain != nullptr ? replyDomain : "", interfaceIndex};
    // Only OSC services over UDP (a subtype browse may report the type in its subtype form).
    if (Zeroconf::serviceType(service.type) != "_osc._udp.")
        return;

    const bool added = (flags & kDNSServiceFlagsAdd) != 0;

    // A service that has gone cannot be resolved any more: it is removed at the address it was found at.
    // An added service that cannot be resolved (gone again, or never answering) or whose host gives no IPv4
    // address is skipped and the browse goes on; the resolution also ends when the browser is being
    // destroyed.
    ResolvedEndpoint resolved;
    if (added)
    {
        try
        {
            resolved.service = Zeroconf::resolve(service, resolveTimeout, stopFd);
        }
        catch (const std::exception&)
        {
            return;
        }
        resolved.address = Zeroconf::resolveAddress(resolved.service, resolveTimeout, stopFd);
        if (resolved.address.empty())
            return;
        resolvedServices[service] = resolved;
    }
    else
    {
        const auto known = resolvedServices.find(service);
        if (known == resolvedServices.end())
            return;
        resolved = known->second;
        resolvedServices.erase(known);
    }
    const juce::String host(juce::CharPointer_UTF8(resolved.service.host.c_str()));

    // The table's change first, so that whoever sees the selector change finds the table changed too (when
    // the ring is full the table misses the change).
    const std::uint64_t written = eventsWritten.load(std::memory_order_relaxed);
    if (written - eventsRead.load(std::memory_order_acquire) < static_cast<std::uint64_t>(kEventSlots))
    {
        ServiceEvent& slot = serviceEvents[written % kEventSlots];
        slot.removed = !added;
        slot.host = host;
        slot.address = juce::String(resolved.address);
        slot.port = resolved.service.port;
        eventsWritten.store(written + 1, std::memory_order_release);
    }

    {
        // The selector is the message thread's; a stopping browse thread gives up waiting for its lock.
        const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
        if (!lock.lockWasGained())
            return;
        const int id = itemIdFor(host);
        if (added)
        {
            if (!headTrackingCombo.isItemEnabled(id))
            {
                if (id > headTrackingCombo.getNumItems())
                    headTrackingCombo.addItem(host, id);
                headTrackingCombo.setItemEnabled(id, true);
            }
        }
        else if (headTrackingCombo.isItemEnabled(id))
        {
            headTrackingCombo.setItemEnabled(id, false);
            if (headTrackingCombo.getSelectedId() == id)
                headTrackingCombo.setSelectedId(0, juce::sendNotificationAsync);
        }
    }
}

OscServiceBrowser::Endpoint OscServiceBrowser::lookup(const juce::String& host)
{
    const std::uint64_t written = eventsWritten.load(std::memory_order_acquire);
    for (std::uint64_t read = eventsRead.load(std::memory_order_relaxed); read != written; ++read)
    {
        const ServiceEvent& event = serviceEvents[read % kEventSlots];
        if (event.removed)
        {
            for (int i = serviceTable.size(); --i >= 0;)
                if (serviceTable.getReference(i).host == event.host)
                    serviceTable.remove(i);
        }
        else
            serviceTable.add({event.host, {event.address, event.port}});
        eventsRead.store(read + 1, std::memory_order_release);
    }
    for (const auto& entry : serviceTable)
        if (entry.host == host)
            return entry.endpoint;
    return {};
}

void OscServiceBrowser::comboBoxChanged(ComboBox* combo, int, juce::String)
{
    if (combo != &headTrackingCombo)
        return;
    const int id = headTrackingCombo.getSelectedId();
    if (id > 1)
    {
        // The subscription goes to the host's numeric address; a host that the table missed (more changes
        // than the event ring holds) is subscribed to by its name, for the system's resolver.
        const juce::String host = headTrackingCombo.getItemText(id - 1);
        const Endpoint endpoint = lookup(host);
        player.setListenToOsc(endpoint.address.isNotEmpty() ? endpoint.address : host, endpoint.port);
        player.setMouseControl(false);
    }
    else if (id == 1)
        player.setMouseControl(true);
    // Nothing selected: the listener keeps its current source.
}

} // namespace QLN
