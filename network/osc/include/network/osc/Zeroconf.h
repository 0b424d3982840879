#pragma once

#include "network/osc/DnsSd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Zeroconf
{

/** Owner of one DNS-SD service reference and of the function its replies go to. Args are the reply's
    arguments after the reference (for a registration: flags, error code, name, type, domain). Destroying
    the owner deallocates the reference, which for a registration withdraws the service. */
template <typename... Args> class ServiceRef
{
  public:
    using Callback = std::function<void(ServiceRef&, Args...)>;

    explicit ServiceRef(Callback callback_) : callback(std::move(callback_)) {}
    virtual ~ServiceRef()
    {
        if (serviceRef != nullptr)
            DNSServiceRefDeallocate(serviceRef);
    }

    ServiceRef(const ServiceRef&) = delete;
    ServiceRef& operator=(const ServiceRef&) = delete;

    /** Hands a reply to the callback, when there is one. */
    void reply(Args... args)
    {
        if (callback)
            callback(*this, args...);
    }

    DNSServiceRef serviceRef = nullptr; ///< null when the service did not answer
    Callback callback;
};

using RegisterServiceRef = ServiceRef<unsigned int, int, const char*, const char*, const char*>;

/** The service type as the DNS-SD service on this system accepts it: Avahi refuses a subtype (the names
    after the commas) that does not begin with an underscore, so one is added where it is missing:
    "_osc._udp,ombrasono-clock" becomes "_osc._udp,_ombrasono-clock". */
std::string withUnderscoredSubtypes(const std::string& regtype);

/** The n-th name a service without a name of its own tries (n from 2): "<computer> #n". */
std::string alternativeName(int n);

/** Registers a service (DNSServiceRegister with the arguments as given, the type's subtypes underscored)
    and returns the owner of its reference whatever the service answered: without a running DNS-SD service
    the owner holds no reference and nothing is advertised. port is in network byte order.

    A service without a name of its own takes the computer's name, and another one when that is taken
    (unless the flags ask for no renaming), as the DNS-SD API describes: Avahi's library refuses the taken
    name instead, so the alternatives "<computer> #2", "#3" ... are tried here, as Avahi names them. */
std::unique_ptr<RegisterServiceRef> registerService(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                                    const char* name, const char* regtype, const char* domain,
                                                    const char* host, std::uint16_t port,
                                                    std::uint16_t txtLength, const void* txtRecord,
                                                    RegisterServiceRef::Callback callback);

} // namespace Zeroconf
