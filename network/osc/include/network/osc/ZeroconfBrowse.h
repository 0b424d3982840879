#pragma once

// The suite's layer over DNS-SD browsing and resolving: the service found by a browse, the owner of a
// browse reference, the resolution of a service to a host and port and of that host to an address, and
// interface names.

#include "network/osc/Zeroconf.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Zeroconf
{

/** A service as a browse reply reports it. */
struct Service
{
    std::string name;
    std::string type;
    std::string domain;
    std::uint32_t interfaceIndex = 0;

    bool operator==(const Service& other) const
    {
        return name == other.name && type == other.type && domain == other.domain &&
               interfaceIndex == other.interfaceIndex;
    }
    bool operator!=(const Service& other) const { return !(*this == other); }
};

/** 64-bit FNV-1a over the bytes of the service's name. */
struct ServiceHash
{
    std::size_t operator()(const Service& service) const;
};

/** Where a resolved service listens: the reply's target host as given (final dot included), the port in
    host byte order and the interface the reply came on. */
struct ResolvedService
{
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;
};

/** Browse replies: flags, interface index, error code, service name, type, domain. */
using BrowseServiceRef =
    ServiceRef<DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*, const char*, const char*>;

/** Resolve replies: flags, interface index, error code, full name, host target, port (network byte order),
    TXT record length, TXT record. */
using ResolveServiceRef = ServiceRef<DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*,
                                     const char*, std::uint16_t, std::uint16_t, const unsigned char*>;

/** Address record replies: flags, interface index, error code, full name, record type, record class, data
    length, data, time to live. */
using QueryRecordServiceRef =
    ServiceRef<DNSServiceFlags, std::uint32_t, DNSServiceErrorType, const char*, std::uint16_t, std::uint16_t,
               std::uint16_t, const void*, std::uint32_t>;

/** The type a browse asks for: a type with a subtype after a comma ("_osc._udp,ombrasono-clock") is asked
    for in the subtype form the DNS-SD service on this system understands ("_ombrasono-clock._sub._osc._udp"),
    the subtype underscored as the registration does. */
std::string browseType(const std::string& type);
/** The service type of a reply's type: the subtype form reduced to its base type. */
std::string serviceType(const std::string& type);

/** Starts a browse (DNSServiceBrowse with the arguments as given, the type as browseType gives it) and
   returns the owner of its reference; without a DNS-SD service the owner holds no reference. Replies reach
   the callback on the thread that processes the reference. */
std::unique_ptr<BrowseServiceRef> browse(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                         const char* type, const char* domain,
                                         BrowseServiceRef::Callback callback);

/** How long resolve waits for the reply by default. */
inline constexpr std::chrono::milliseconds kResolveTimeout{5000};

/** Resolves a service on its own interface. Throws std::runtime_error("service resolution failed") when the
    service is not running, the reply carries an error or port 0, or no reply came within the time-out (a
    service that has vanished may never answer), and as soon as the stop descriptor (when >= 0) becomes
    readable. */
ResolvedService resolve(const Service& service, std::chrono::milliseconds timeout = kResolveTimeout,
                        int stopFd = -1);

/** The IPv4 address, in dotted form, at which a resolved service's host is reached, asked of DNS-SD itself
    (the host's address record on the interface the service was resolved on): a host under ".local." is
    known to the system's resolver only through an mDNS name service, which need not be installed. A host
    that is an IPv4 address already is returned as it stands, without its final dot. Empty when no IPv4
    address came within the time-out (a host with IPv6 addresses alone never gives one), the query failed
    or the stop descriptor (when >= 0) became readable. */
std::string resolveAddress(const ResolvedService& service,
                           std::chrono::milliseconds timeout = kResolveTimeout, int stopFd = -1);

/** The system's name of a network interface; empty when it knows none of that index. */
std::string interfaceName(std::uint32_t interfaceIndex);

/** Waits until the reference has a reply to process, or the stop descriptor (when >= 0) becomes readable, or
    the time-out passes (negative: no limit). 1: a reply is there; 0: time-out or stop; -1: the reference has
    no socket or the wait failed. */
int waitForReply(DNSServiceRef ref, int stopFd, int timeoutMs);

} // namespace Zeroconf
