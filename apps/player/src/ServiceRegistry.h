#pragma once

// The clock services a browse has found, with the ids the clock selector shows them under.

#include "network/osc/ZeroconfBrowse.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace QLN
{
class ComboBox;
}

namespace Zeroconf
{

class ServiceRegistry
{
  public:
    /** The service's name, its domain unless that is "local.", then " (" + its interface's name + ")". */
    static std::string displayName(const Service& service);

    /** Gives the service the next id (1, 2, 3 ..., never reused). */
    void add(const Service& service);
    /** Forgets the service and its display name. */
    void remove(const Service& service);
    /** The service with the id; throws std::out_of_range for an id it does not hold. */
    Service get(int id) const;
    /** The same without throwing: empty for an id it does not hold. */
    std::optional<Service> find(int id) const;
    /** The service with the display name; throws std::out_of_range for a name it does not hold. */
    Service getByDisplayName(const std::string& name) const;

    /** The selector's items, in order: display name and id. */
    std::vector<std::pair<std::string, int>> items() const;
    /** Refills the selector with the items, keeping the selected id when it is still there. Message thread
        (or with the message-thread lock held). */
    void fillComboBox(QLN::ComboBox& combo) const;

  private:
    mutable std::mutex mutex;
    std::int64_t nextId = 1;
    std::unordered_map<Service, int, ServiceHash> idOf;
    struct IdHash
    {
        std::size_t operator()(int id) const;
    };
    std::unordered_map<int, Service, IdHash> byId;
    std::unordered_map<std::string, Service> byDisplayName;
};

} // namespace Zeroconf
