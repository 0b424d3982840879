#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace QLN
{

class Element;

/** A time-indexed log of property changes of the plug-ins' interfaces, keyed by UI kind (0 converter,
    1 controller, 2 spatialiser), instance index and property id, that serialises into a tree of elements
    (see Element): periodic snapshots of the mapped properties of every instance, the changes between them,
    and an index (cues) of the snapshots' byte positions. */
class ChangeRecorder
{
  public:
    using PropertyMap = std::unordered_map<std::uint16_t, double>;
    using InstanceMap = std::unordered_map<std::uint32_t, PropertyMap>;
    /** Receives a null byte pointer and the stream's size; points the pointer at a buffer of at least that
        many bytes, which the caller owns, and returns true, or returns false. */
    using Allocate = std::function<bool(std::uint8_t*& buffer, std::uint64_t& size)>;

    /** Element id of a property that is not serialised. */
    static constexpr std::uint64_t kNotRecorded = 19;

    /** Kind in the upper 16 bits, index in the lower 16. */
    static std::uint32_t makeInstanceKey(std::uint16_t kind, std::uint16_t index) noexcept;
    static std::uint16_t kindOfKey(std::uint32_t key) noexcept;
    /** 14, 15, 16 for spatialiser properties 5, 6, 7; 17 for controller property 13; otherwise 19. */
    static std::uint64_t elementIdFor(std::uint16_t kind, std::uint16_t property) noexcept;
    /** True for property ids 5, 6, 7 and 13. */
    static bool isRecordedProperty(std::uint16_t property) noexcept;

    /** Records a change at the time in seconds, stored in whole milliseconds (rounded half up). False, and
        nothing stored, for kinds above 2, property ids below 5 and times that are not finite or beyond the
        millisecond range. */
    bool record(std::uint16_t kind, std::uint16_t index, std::uint16_t property, double value,
                double seconds);

    /** The value recorded at exactly that millisecond. */
    bool getValue(std::int64_t milliseconds, std::uint16_t kind, std::uint16_t index, std::uint16_t property,
                  double* value) const;
    /** The properties of that instance changed at exactly that millisecond; the map stays the recorder's. */
    bool getChanges(std::int64_t milliseconds, std::uint16_t kind, std::uint16_t index,
                    const PropertyMap** changed) const;

    /** Writes the whole log into a buffer that `allocate` provides. False for an empty log, a refused
        buffer, or a write of fewer bytes than the stream's size. */
    bool serialise(Allocate allocate);

  private:
    std::unique_ptr<Element> makeSnapshot(std::int64_t milliseconds) const;
    static std::unique_ptr<Element> makeInstance(std::uint32_t key, const PropertyMap& properties);
    void apply(const InstanceMap& entry);

    std::map<std::int64_t, InstanceMap> changes;
    InstanceMap instances;
};

} // namespace QLN
