/*
 * Remembers values sent to the UI so that their returning copies can be told from real changes.
 * The sender appends to a ring and the receiver consumes from it, without locks. Head and tail
 * grow freely and are reduced modulo the capacity.
 */
#include "plugincommon/SentValues.h"

#include "pluginshell/UIStatus.h"

#include <cmath>
#include <limits>

namespace QLN::UI
{

bool SentValues::push(double value)
{
    const unsigned h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= kCapacity)
        return false;
    values[h % kCapacity].store(value, std::memory_order_relaxed);
    // The release store publishes the value written just before it to the consumer's acquire load.
    head.store(h + 1, std::memory_order_release);
    return true;
}

void SentValues::cancelNewest()
{
    // No copy can match NaN; the consumer steps over it.
    const unsigned h = head.load(std::memory_order_relaxed);
    values[(h - 1) % kCapacity].store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

int SentValues::send(IClient& client, std::uint16_t propertyId, double value, SentValues* own)
{
    // Recorded before sending, since the copy may arrive on another thread before sendProperty
    // returns.
    const bool recorded =
        own != nullptr && client.getStatus() == static_cast<int>(Status::Connected) && own->push(value);
    const int result = client.sendProperty(propertyId, value);
    if (result != 0 && recorded)
        own->cancelNewest();
    return result;
}

// With NaN, 0.5 waiting, 0.5 matches and both entries are consumed; 0.7 drops only the NaN and
// leaves 0.5 waiting for its copy.
bool SentValues::isOwnCopy(double value)
{
    unsigned t = tail.load(std::memory_order_relaxed);
    const unsigned h = head.load(std::memory_order_acquire);
    while (t != h && std::isnan(values[t % kCapacity].load(std::memory_order_relaxed)))
        ++t;
    const bool own = t != h && values[t % kCapacity].load(std::memory_order_relaxed) == value;
    tail.store(own ? t + 1 : t, std::memory_order_release);
    return own;
}

} // namespace QLN::UI
