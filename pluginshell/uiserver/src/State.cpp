/*
 * Keeps the instances of three kinds in one map per kind and fills each with default values on
 * creation. createInstance or allocateIndex makes an instance, registerListener attaches a
 * connection with its two callbacks, and sendState replays the stored values to that connection.
 * From then on setProperty and setBlob store a new value first and then pass it to every listener.
 * unregisterConnection ends the cycle by erasing instances left without a listener.
 */
#include "State.h"

#include "platform/Clock.h"

#include <algorithm>

namespace QLN::UI
{

namespace
{

// Needs uiKind and propertyCount set beforehand, since both decide what is written. setProperty
// accepts only the ids entered here, 1 to propertyCount - 1.
void applyDefaults(State::Instance& instance)
{
    // For kind 1 the -1 survives only at ids 1 to 4, because the table below overwrites 5 to 25.
    const double first = instance.uiKind == 1 ? -1.0 : 0.0;
    for (std::uint16_t id = 1; id < instance.propertyCount; ++id)
        instance.properties[id] = first;

    if (instance.uiKind == 1)
    {
        static constexpr std::pair<std::uint16_t, double> kController[] = {
            {5, 12.0}, {6, 20.0}, {7, 18.0},  {8, 0.0},   {9, 0.8},  {10, 0.0}, {11, 0.0},
            {12, 0.0}, {13, 0.0}, {14, 90.0}, {15, -1.0}, {16, 1.0}, {17, 0.0}, {18, 0.0},
            {19, 1.0}, {20, 1.0}, {21, 0.0},  {22, 0.0},  {23, 1.0}, {24, 0.0}, {25, 25.0}};
        for (const auto& [id, value] : kController)
            instance.properties[id] = value;
    }
    else if (instance.uiKind == 2)
    {
        for (std::uint16_t id : {7, 10, 13, 16, 19, 22, 25})
            instance.properties[id] = 1.0;
    }
}

} // namespace

// The count includes id 0, which is never stored: kind 0 returns 11 and has the ids 1 to 10.
std::uint16_t State::propertyCountFor(std::uint16_t kind) noexcept
{
    switch (kind)
    {
    case 0:
        return 11;
    case 1:
        return 26;
    case 2:
        return 27;
    default:
        return 0;
    }
}

// The pointer stays valid while other instances are added, but not once unregisterConnection
// erases this one.
State::Instance* State::find(std::uint16_t kind, std::uint16_t index)
{
    if (kind > 2)
        return nullptr;
    auto it = instances[kind].find(index);
    return it == instances[kind].end() ? nullptr : &it->second;
}

const State::Instance* State::findInstance(std::uint16_t kind, std::uint16_t index) const
{
    return const_cast<State*>(this)->find(kind, index);
}

bool State::createInstance(std::uint16_t kind, std::uint16_t index)
{
    // 65535 is the "no index" value and never names an instance.
    if (kind > 2 || index == kNoIndex || instances[kind].count(index) != 0)
        return false;
    Instance& instance = instances[kind][index];
    instance.uiKind = kind;
    instance.index = index;
    instance.propertyCount = propertyCountFor(kind);
    applyDefaults(instance);
    return true;
}

std::uint16_t State::allocateIndex(std::uint16_t kind)
{
    if (kind > 2)
        return kNoIndex;
    // Numbers go up per kind and start again at 0 after the last; numbers still in use are passed over.
    for (std::uint16_t tries = 0; tries < kIndexCount; ++tries)
    {
        // The cursor moves on whether or not the attempt succeeds: with candidate 9999 it becomes
        // 0, where the next try starts.
        const std::uint16_t candidate = nextIndex[kind];
        nextIndex[kind] = static_cast<std::uint16_t>((candidate + 1) % kIndexCount);
        if (createInstance(kind, candidate))
            return candidate;
    }
    return kNoIndex;
}

bool State::hasInstance(std::uint16_t kind, std::uint16_t index) const
{
    return findInstance(kind, index) != nullptr;
}

Status State::registerListener(std::uint16_t kind, std::uint16_t index, PropertySender onProperty,
                               BlobSender onBlob, Connection* connection)
{
    Instance* instance = find(kind, index);
    if (instance == nullptr)
        return Status::NotInitialised;
    // A connection holds at most one registration per instance; a repeat is refused and the first
    // callbacks stay.
    for (const Listener& listener : instance->listeners)
        if (listener.connection == connection)
            return Status::NoListener;
    instance->listeners.push_back(
        Listener{kind, index, std::move(onProperty), std::move(onBlob), connection});
    return Status::Ok;
}

void State::unregisterConnection(Connection* connection)
{
    for (auto& byIndex : instances)
    {
        for (auto it = byIndex.begin(); it != byIndex.end();)
        {
            auto& listeners = it->second.listeners;
            listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                           [connection](const Listener& l)
                                           { return l.connection == connection; }),
                            listeners.end());
            // erase already returns the next entry, so the iterator is stepped by hand only when
            // nothing was erased. An instance without listeners goes whichever connection is
            // leaving.
            if (listeners.empty())
                it = byIndex.erase(it);
            else
                ++it;
        }
    }
}

Status State::setProperty(std::uint16_t kind, std::uint16_t index, std::uint16_t id, double value)
{
    Instance* instance = find(kind, index);
    if (instance == nullptr)
        return Status::NotInitialised;
    auto property = instance->properties.find(id);
    if (property == instance->properties.end())
        return Status::NoSuchProperty;
    property->second = value;
    // The connection that caused the change is notified too. A callback must not add or remove
    // listeners of this instance, which would invalidate the loop's iterators.
    for (const Listener& listener : instance->listeners)
        listener.onProperty(instance->uiKind, instance->index, id, value);
    return Status::Ok;
}

Status State::sendState(std::uint16_t kind, std::uint16_t index, Connection* connection)
{
    Instance* instance = find(kind, index);
    if (instance == nullptr)
        return Status::NotInitialised;
    auto listener = std::find_if(instance->listeners.begin(), instance->listeners.end(),
                                 [connection](const Listener& l) { return l.connection == connection; });
    if (listener == instance->listeners.end())
        return Status::NoListener;
    // Ids 1 to 4 are never replayed; kind 0 gives six calls, for 5 to 10.
    for (std::uint16_t id = 5; id < instance->propertyCount; ++id)
        listener->onProperty(listener->uiKind, listener->index, id, instance->properties[id]);
    // An empty blob is skipped here, while setBlob with an empty text still sends its single zero
    // byte.
    if (!instance->blob.empty())
        listener->onBlob(reinterpret_cast<const std::uint8_t*>(instance->blob.c_str()),
                         instance->blob.size() + 1);
    return Status::Ok;
}

Status State::setBlob(std::uint16_t kind, std::uint16_t index, std::string_view text)
{
    // The zero byte counts, so 65534 characters fit and 65535 do not. This comes before the
    // lookup, so an overlong text gives StringTooLong even for an unknown instance.
    if (text.size() + 1 > kMaxBlobBytes)
        return Status::StringTooLong;
    Instance* instance = find(kind, index);
    if (instance == nullptr)
        return Status::NotInitialised;
    instance->blob.assign(text);
    for (const Listener& listener : instance->listeners)
        listener.onBlob(reinterpret_cast<const std::uint8_t*>(instance->blob.c_str()),
                        instance->blob.size() + 1);
    return Status::Ok;
}

void State::setPlaybackTime(double seconds)
{
    playbackTime = seconds;
    playbackTimeStamp = Platform::monotonicNanoseconds();
}

} // namespace QLN::UI
