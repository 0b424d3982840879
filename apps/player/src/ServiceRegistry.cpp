/*
 * Holds each clock service under its id, its display name and the service itself, with one mutex
 * over all three maps because the browse thread writes while the message thread reads. Lookups
 * return copies, so nothing points into the maps once the lock is released. The selector's rows
 * come from the service-to-id map, which lists a service once.
 */
#include "ServiceRegistry.h"

#include "ui/widgets/ComboBox.h"

#include <cstring>

namespace Zeroconf
{

std::size_t ServiceRegistry::IdHash::operator()(int id) const
{
    // Mixes the id in byte by byte; the unsigned multiplication wraps on overflow, which is well
    // defined.
    unsigned char bytes[sizeof id];
    std::memcpy(bytes, &id, sizeof id);
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char b : bytes)
    {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

std::string ServiceRegistry::displayName(const Service& service)
{
    std::string name = service.name;
    // The domain follows with no separator: "Studio" in "example.org." on lo becomes
    // "Studioexample.org. (lo)".
    if (service.domain != "local.")
        name += service.domain;
    return name + " (" + interfaceName(service.interfaceIndex) + ")";
}

void ServiceRegistry::add(const Service& service)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int id = static_cast<int>(nextId++);
    byId[id] = service;
    byDisplayName[displayName(service)] = service;
    // Adding a known service again replaces its id here, so items() shows the newer one.
    idOf[service] = id;
}

void ServiceRegistry::remove(const Service& service)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = idOf.find(service);
    // A service that was never added is passed over quietly.
    if (found != idOf.end())
    {
        const int id = found->second;
        idOf.erase(found);
        byId.erase(id);
    }
    byDisplayName.erase(displayName(service));
}

Service ServiceRegistry::get(int id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return byId.at(id);
}

std::optional<Service> ServiceRegistry::find(int id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = byId.find(id);
    if (found == byId.end())
        return std::nullopt;
    return found->second;
}

Service ServiceRegistry::getByDisplayName(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return byDisplayName.at(name);
}

std::vector<std::pair<std::string, int>> ServiceRegistry::items() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<std::string, int>> list;
    for (const auto& entry : idOf)
        list.emplace_back(displayName(entry.first), entry.second);
    return list;
}

void ServiceRegistry::fillComboBox(QLN::ComboBox& combo) const
{
    // Read before clear(), which drops the selection.
    const int selected = combo.getSelectedId();
    combo.clear(juce::sendNotificationAsync);
    bool stillThere = false;
    // items() takes the mutex and releases it before the loop starts. Holding it here as well
    // would deadlock, since the mutex isn't recursive.
    for (const auto& [name, id] : items())
    {
        combo.addItem(juce::String::fromUTF8(name.c_str()), id);
        stillThere = stillThere || id == selected;
    }
    if (selected != 0 && stillThere)
        combo.setSelectedId(selected, juce::sendNotificationAsync);
}

} // namespace Zeroconf
