#include "network/osc/Zeroconf.h"

namespace Zeroconf
{

namespace
{

void registerReply(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType errorCode, const char* name,
                   const char* regtype, const char* domain, void* context)
{
    if (auto* owner = static_cast<RegisterServiceRef*>(context))
        owner->reply(flags, errorCode, name, regtype, domain);
}

} // namespace

std::string withUnderscoredSubtypes(const std::string& regtype)
{
    std::string result;
    result.reserve(regtype.size() + 4);
    std::size_t start = 0;
    bool first = true;
    while (true)
    {
        const std::size_t comma = regtype.find(',', start);
        const std::string part = regtype.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!first)
        {
            result += ',';
            if (!part.empty() && part.front() != '_')
                result += '_';
        }
        result += part;
        first = false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return result;
}

std::unique_ptr<RegisterServiceRef> registerService(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                                    const char* name, const char* regtype, const char* domain,
                                                    const char* host, std::uint16_t port,
                                                    std::uint16_t txtLength, const void* txtRecord,
                                                    RegisterServiceRef::Callback callback)
{
    auto owner = std::make_unique<RegisterServiceRef>(std::move(callback));
    const std::string type = regtype != nullptr ? withUnderscoredSubtypes(regtype) : std::string();
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType result =
        DNSServiceRegister(&ref, flags, interfaceIndex, name, regtype != nullptr ? type.c_str() : nullptr, domain,
                           host, port, txtLength, txtRecord, &registerReply, owner.get());
    // A failed registration leaves no reference behind (some implementations fill it in anyway).
    owner->serviceRef = result == kDNSServiceErr_NoError ? ref : nullptr;
    return owner;
}

} // namespace Zeroconf
