#include "network/osc/Zeroconf.h"

#include <unistd.h>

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

// Names tried after the computer's own, before the registration gives up.
constexpr int kMaxAlternatives = 16;

// The computer's name as the DNS-SD service uses it: the host name up to its first dot.
std::string computerName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "Ombra";
    const std::string name = host;
    return name.substr(0, name.find('.'));
}

} // namespace

std::string alternativeName(int n)
{
    return computerName() + " #" + std::to_string(n);
}

std::string withUnderscoredSubtypes(const std::string& regtype)
{
    std::string result;
    result.reserve(regtype.size() + 4);
    std::size_t start = 0;
    bool first = true;
    while (true)
    {
        const std::size_t comma = regtype.find(',', start);
        const std::string part =
            regtype.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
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
    const char* typeText = regtype != nullptr ? type.c_str() : nullptr;
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType result = DNSServiceRegister(&ref, flags, interfaceIndex, name, typeText, domain, host,
                                                    port, txtLength, txtRecord, &registerReply, owner.get());
    // Another service of the type holds the computer's name (a second plug-in or player on this machine).
    const bool mayRename = name == nullptr && (flags & kDNSServiceFlagsNoAutoRename) == 0;
    for (int n = 2; mayRename && result == kDNSServiceErr_NameConflict && n <= kMaxAlternatives + 1; ++n)
    {
        const std::string alternative = alternativeName(n);
        ref = nullptr;
        result = DNSServiceRegister(&ref, flags, interfaceIndex, alternative.c_str(), typeText, domain, host,
                                    port, txtLength, txtRecord, &registerReply, owner.get());
    }
    // A failed registration leaves no reference behind (some implementations fill it in anyway).
    owner->serviceRef = result == kDNSServiceErr_NoError ? ref : nullptr;
    return owner;
}

} // namespace Zeroconf
