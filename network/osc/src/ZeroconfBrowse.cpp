/*
 * Finds DNS-SD services and turns one into a numeric IPv4 address. A browse keeps running and
 * delivers services to its callback whenever its reference is processed, while resolve() and then
 * resolveAddress() each start one query and block until it is answered, times out or is stopped.
 * The static reply functions receive the owning object as their context pointer, so an owner must
 * stay at its address for as long as its reference is active. Both blocking calls wait through
 * processUntil() and waitForReply().
 */
#include "network/osc/ZeroconfBrowse.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>

#include <cerrno>
#include <stdexcept>

namespace Zeroconf
{

namespace
{

void browseReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                 DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain,
                 void* context)
{
    if (auto* owner = static_cast<BrowseServiceRef*>(context))
        owner->reply(flags, interfaceIndex, errorCode, name, type, domain);
}

void resolveReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                  DNSServiceErrorType errorCode, const char* fullName, const char* host, std::uint16_t port,
                  std::uint16_t txtLength, const unsigned char* txt, void* context)
{
    if (auto* owner = static_cast<ResolveServiceRef*>(context))
        owner->reply(flags, interfaceIndex, errorCode, fullName, host, port, txtLength, txt);
}

void queryRecordReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                      DNSServiceErrorType errorCode, const char* fullName, std::uint16_t type,
                      std::uint16_t recordClass, std::uint16_t length, const void* data, std::uint32_t ttl,
                      void* context)
{
    if (auto* owner = static_cast<QueryRecordServiceRef*>(context))
        owner->reply(flags, interfaceIndex, errorCode, fullName, type, recordClass, length, data, ttl);
}

// Processes the reference's replies until `done` says so, the time-out passes, the stop descriptor becomes
// readable or the reference fails. Only what is there is processed: a service or host that went away may
// never answer, and Avahi's library may need more than one round before a reply comes out.
template <typename Done>
void processUntil(DNSServiceRef ref, std::chrono::milliseconds timeout, int stopFd, Done done)
{
    // The deadline is fixed once, so replies that do not satisfy `done` cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ref != nullptr && !done())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait gets only the time that is left. A rest below one millisecond rounds to 0 and
        // ends the loop here, which also keeps a negative value, an endless wait for poll, from
        // being passed on. Both 0 (time-out or stop) and -1 (failure) from waitForReply() end the
        // loop.
        if (left.count() <= 0 || waitForReply(ref, stopFd, static_cast<int>(left.count())) != 1 ||
            DNSServiceProcessResult(ref) != kDNSServiceErr_NoError)
            break;
    }
}

} // namespace

// Converts the registration form of a type into the form a browse asks for:
// "_osc._udp,ombrasono-clock" becomes "_ombrasono-clock._sub._osc._udp". A type without a comma
// comes back unchanged, and of several subtypes just the first is used, so "_osc._udp,a,b" gives
// "_a._sub._osc._udp".
std::string browseType(const std::string& type)
{
    const std::string underscored = withUnderscoredSubtypes(type);
    const auto comma = underscored.find(',');
    if (comma == std::string::npos)
        return underscored;
    const auto end = underscored.find(',', comma + 1);
    return underscored.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1) +
           "._sub." + underscored.substr(0, comma);
}

// Undoes the subtype part of browseType(): "_a._sub._osc._udp" gives "_osc._udp". The 6 is the
// length of "._sub.".
std::string serviceType(const std::string& type)
{
    const auto sub = type.find("._sub.");
    return sub == std::string::npos ? type : type.substr(sub + 6);
}

// Hashes the name alone, so services that differ in another field collide and are left to the
// equality comparison. Reading the bytes as unsigned char keeps those above 127 from being
// sign-extended into the upper bits.
std::size_t ServiceHash::operator()(const Service& service) const
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : service.name)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// Starts a browse and returns its owner even when the start failed, so the caller has to look at
// serviceRef. The owner lives on the heap because its address is the callback context; moving the
// returned pointer does not change that address.
std::unique_ptr<BrowseServiceRef> browse(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                         const char* type, const char* domain,
                                         BrowseServiceRef::Callback callback)
{
    auto owner = std::make_unique<BrowseServiceRef>(std::move(callback));
    const std::string asked = type != nullptr ? browseType(type) : std::string();
    // The result is not needed: a browse that did not start leaves the reference null.
    DNSServiceBrowse(&owner->serviceRef, flags, interfaceIndex, type != nullptr ? asked.c_str() : nullptr,
                     domain, &browseReply, owner.get());
    return owner;
}

// Returns 1 when the reference has something to process, 0 on time-out or stop, and -1 when the
// reference is null, has no socket or polling failed. A negative `timeoutMs` waits without limit.
int waitForReply(DNSServiceRef ref, int stopFd, int timeoutMs)
{
    const int fd = ref != nullptr ? DNSServiceRefSockFD(ref) : -1;
    if (fd < 0)
        return -1;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // A negative stop descriptor means that there is none, and poll then sees the first entry
    // alone.
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    for (;;)
    {
        const int n = ::poll(fds, count, timeoutMs);
        // A signal is no reason to give up; the wait starts again with the full time-out.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // The stop is tested before the reply, so it wins when both are ready. Any event on its
        // descriptor counts, including a hang-up of the other end.
        if (n == 0 || (count == 2 && fds[1].revents != 0))
            return 0;
        // Data that is still readable is delivered before an error is reported. A hang-up alone
        // also yields 1, which leaves it to the processing call to discover the closed connection.
        return (fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0 ? -1 : 1;
    }
}

// Asks for the host and port of a browsed service and throws std::runtime_error when it gets no
// usable port.
ResolvedService resolve(const Service& service, std::chrono::milliseconds timeout, int stopFd)
{
    ResolvedService result;
    bool answered = false;
    {
        // Declared after the variables its callback writes to, and in a scope of its own, so the
        // query ends before they are read and returned.
        ResolveServiceRef owner(
            [&result, &answered](ResolveServiceRef&, DNSServiceFlags, std::uint32_t interfaceIndex,
                                 DNSServiceErrorType errorCode, const char*, const char* host,
                                 std::uint16_t port, std::uint16_t, const unsigned char*)
            {
                // An error reply is an answer too: setting this first ends the wait at once
                // instead of letting the time-out run down.
                answered = true;
                if (errorCode != kDNSServiceErr_NoError)
                    return;
                result.host = host != nullptr ? host : "";
                // The port arrives in network byte order.
                result.port = ntohs(port);
                result.interfaceIndex = interfaceIndex;
            });
        // A service found through a subtype is still resolved under its plain type, hence
        // serviceType().
        DNSServiceResolve(&owner.serviceRef, 0, service.interfaceIndex, service.name.c_str(),
                          serviceType(service.type).c_str(), service.domain.c_str(), &resolveReply, &owner);
        processUntil(owner.serviceRef, timeout, stopFd, [&answered] { return answered; });
    }
    // Port 0 counts as no result, even if a service replied with it.
    if (result.port == 0)
        throw std::runtime_error("service resolution failed");
    return result;
}

// Looks up the IPv4 address of a resolved host. Unlike resolve(), it reports failure by an empty
// string and does not throw.
std::string resolveAddress(const ResolvedService& service, std::chrono::milliseconds timeout, int stopFd)
{
    // The final dot is removed for the numeric test alone, since inet_pton would refuse
    // "192.168.1.5."; the query below uses the host name as it was given.
    std::string host = service.host;
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    in_addr numeric{};
    if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1)
        return host;
    if (host.empty())
        return {};

    std::string address;
    QueryRecordServiceRef owner(
        [&address](QueryRecordServiceRef&, DNSServiceFlags flags, std::uint32_t,
                   DNSServiceErrorType errorCode, const char*, std::uint16_t type, std::uint16_t,
                   std::uint16_t length, const void* data, std::uint32_t)
        {
            // The first address that is there (a record that went away comes without the Add flag).
            if (errorCode != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0 ||
                type != kDNSServiceType_A || length != 4 || data == nullptr || !address.empty())
                return;
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, data, text, sizeof text) != nullptr)
                address = text;
        });
    DNSServiceQueryRecord(&owner.serviceRef, 0, service.interfaceIndex, service.host.c_str(),
                          kDNSServiceType_A, kDNSServiceClass_IN, &queryRecordReply, &owner);
    // Replies that the callback turns down leave `address` empty, so the wait goes on for the next
    // one until the deadline.
    processUntil(owner.serviceRef, timeout, stopFd, [&address] { return !address.empty(); });
    return address;
}

// Gives an empty string for index 0, which names no particular interface, and for an index the
// system does not know.
std::string interfaceName(std::uint32_t interfaceIndex)
{
    char name[IF_NAMESIZE + 1] = {};
    if (interfaceIndex == 0 || ::if_indextoname(interfaceIndex, name) == nullptr)
        return {};
    return name;
}

} // namespace Zeroconf
