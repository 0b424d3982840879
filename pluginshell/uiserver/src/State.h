#pragma once

#include "pluginshell/UIStatus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QLN::UI
{

struct Connection;

/**
 * Instances, their property values and the connections that listen to them. Used on the server's loop
 * thread only, so it takes no lock.
 */
class State
{
  public:
    using PropertySender =
        std::function<void(std::uint16_t kind, std::uint16_t index, std::uint16_t id, double value)>;
    using BlobSender = std::function<void(const std::uint8_t* bytes, std::uint64_t count)>;

    struct Listener
    {
        std::uint16_t uiKind = 0;
        std::uint16_t index = 0;
        PropertySender onProperty;
        BlobSender onBlob;
        Connection* connection = nullptr;
    };

    struct Instance
    {
        std::unordered_map<std::uint16_t, double> properties;
        std::vector<Listener> listeners;
        std::uint16_t uiKind = 0;
        std::uint16_t index = 0;
        std::string blob;
        std::uint16_t propertyCount = 0;
    };

    static constexpr std::uint16_t kNoIndex = 0xFFFF;
    /** Instance numbers handed out are 0 to 9999: a page shows its number in a field of four digits. */
    static constexpr std::uint16_t kIndexCount = 10000;
    static constexpr std::size_t kMaxBlobBytes = 65535; // text plus its terminating zero byte

    /** One more than the highest property id of a kind: 11, 26 or 27; 0 for any other kind. */
    static std::uint16_t propertyCountFor(std::uint16_t kind) noexcept;

    bool createInstance(std::uint16_t kind, std::uint16_t index);
    /** Creates an instance under the next free number of the kind; kNoIndex when all are in use. */
    std::uint16_t allocateIndex(std::uint16_t kind);
    bool hasInstance(std::uint16_t kind, std::uint16_t index) const;
    Status registerListener(std::uint16_t kind, std::uint16_t index, PropertySender onProperty,
                            BlobSender onBlob, Connection* connection);
    void unregisterConnection(Connection* connection);
    Status setProperty(std::uint16_t kind, std::uint16_t index, std::uint16_t id, double value);
    Status sendState(std::uint16_t kind, std::uint16_t index, Connection* connection);
    Status setBlob(std::uint16_t kind, std::uint16_t index, std::string_view text);
    void setPlaybackTime(double seconds);

    const Instance* findInstance(std::uint16_t kind, std::uint16_t index) const;
    double getPlaybackTime() const noexcept { return playbackTime; }
    std::int64_t getPlaybackTimeStamp() const noexcept { return playbackTimeStamp; }

  private:
    Instance* find(std::uint16_t kind, std::uint16_t index);

    std::array<std::unordered_map<std::uint16_t, Instance>, 3> instances;
    std::array<std::uint16_t, 4> nextIndex{};
    double playbackTime = 0.0;
    std::int64_t playbackTimeStamp = 0;
};

} // namespace QLN::UI
