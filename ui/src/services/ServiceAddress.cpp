#include "ui/services/ServiceAddress.h"

namespace QLN
{
bool isAllowedServiceAddress(const juce::String& address)
{
    // No user part, no blanks or control characters anywhere.
    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    const juce::String scheme = address.upToFirstOccurrenceOf("://", false, false);
    const juce::String rest = address.fromFirstOccurrenceOf("://", false, false);
    const juce::String authority = rest.upToFirstOccurrenceOf("/", false, false);
    if (authority.isEmpty() || authority.containsAnyOf("@\\?#"))
        return false;
    if (scheme.equalsIgnoreCase("https"))
        return true;
    // Plain HTTP only to this machine's loopback address, where tests run their servers.
    if (!scheme.equalsIgnoreCase("http"))
        return false;
    const juce::String host = authority.upToFirstOccurrenceOf(":", false, false);
    const juce::String port = authority.fromFirstOccurrenceOf(":", false, false);
    return host == "127.0.0.1" &&
           (!authority.containsChar(':') || (port.isNotEmpty() && port.containsOnly("0123456789")));
}
} // namespace QLN
