#pragma once

// The DNS-SD service API as the suite calls it: the published entry points with their own names,
// signatures and error codes. They are not linked: the binding loads the system's DNS-SD library
// (libdns_sd.so.1, Avahi's compatibility library) when the program or plug-in is loaded and looks each
// entry up on its first call. Without the library, or without the entry in it, every call returns
// kDNSServiceErr_ServiceNotRunning and leaves its output untouched; DNSServiceRefDeallocate does nothing.

#include <cstdint>

extern "C"
{

    typedef struct _DNSServiceRef_t* DNSServiceRef;
    typedef std::uint32_t DNSServiceFlags;
    typedef std::int32_t DNSServiceErrorType;

    enum : DNSServiceErrorType
    {
        kDNSServiceErr_NoError = 0,
        kDNSServiceErr_Unknown = -65537,
        kDNSServiceErr_NameConflict = -65548,
        kDNSServiceErr_ServiceNotRunning = -65563,
    };

    enum : DNSServiceFlags
    {
        kDNSServiceFlagsMoreComing = 0x1,
        kDNSServiceFlagsAdd = 0x2,
        kDNSServiceFlagsNoAutoRename = 0x8,
    };

    /** Record types and class of DNSServiceQueryRecord. */
    enum : std::uint16_t
    {
        kDNSServiceType_A = 1,
        kDNSServiceType_AAAA = 28,
        kDNSServiceClass_IN = 1,
    };

    typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                            DNSServiceErrorType errorCode, const char* name,
                                            const char* regtype, const char* domain, void* context);

    typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                          std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                          const char* serviceName, const char* regtype,
                                          const char* replyDomain, void* context);

    typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                           std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                           const char* fullname, const char* hosttarget, std::uint16_t port,
                                           std::uint16_t txtLen, const unsigned char* txtRecord,
                                           void* context);

    typedef void (*DNSServiceQueryRecordReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                               std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                               const char* fullname, std::uint16_t rrtype,
                                               std::uint16_t rrclass, std::uint16_t rdlen, const void* rdata,
                                               std::uint32_t ttl, void* context);

    __attribute__((visibility("hidden"))) DNSServiceErrorType
    DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                       const char* name, const char* regtype, const char* domain, const char* host,
                       std::uint16_t port, std::uint16_t txtLen, const void* txtRecord,
                       DNSServiceRegisterReply callBack, void* context);

    __attribute__((visibility("hidden"))) DNSServiceErrorType
    DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack, void* context);

    __attribute__((visibility("hidden"))) DNSServiceErrorType
    DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                      const char* name, const char* regtype, const char* domain,
                      DNSServiceResolveReply callBack, void* context);

    __attribute__((visibility("hidden"))) DNSServiceErrorType
    DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                          const char* fullname, std::uint16_t rrtype, std::uint16_t rrclass,
                          DNSServiceQueryRecordReply callBack, void* context);

    __attribute__((visibility("hidden"))) DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);

    __attribute__((visibility("hidden"))) void DNSServiceRefDeallocate(DNSServiceRef sdRef);

    /** The socket on which the reference's replies arrive (readable when DNSServiceProcessResult would not
        block); -1 without the library or the entry. */
    __attribute__((visibility("hidden"))) int DNSServiceRefSockFD(DNSServiceRef sdRef);

} // extern "C"
