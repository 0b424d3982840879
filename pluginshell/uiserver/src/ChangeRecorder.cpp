/*
 * Stores property changes by millisecond, instance and property, and turns them into a byte stream
 * on request. record fills the time-ordered log and gives a new instance zeroed properties;
 * serialise walks the log in time order, applies each entry to the running instance state, and
 * emits either a change element or snapshots of that state. Snapshot offsets are collected on the
 * way, because the cues that hold them precede the body in the stream and can only be built once
 * its size is known.
 */
#include "pluginshell/ChangeRecorder.h"

#include "State.h"
#include "pluginshell/Element.h"

#include <cmath>
#include <utility>
#include <vector>

namespace QLN
{

namespace
{

constexpr std::uint64_t kRoot = 1;
constexpr std::uint64_t kBody = 2;
constexpr std::uint64_t kSnapshot = 3;
constexpr std::uint64_t kChange = 4;
constexpr std::uint64_t kInstance = 6;
constexpr std::uint64_t kCue = 7;
constexpr std::int64_t kSecondMs = 1000;
// Total bytes of one cue: the time leaf and the position leaf take 1 + 1 + 8 = 10 each, and the
// cue's own identifier and size add 2. It must change with the layout of either leaf, or the
// computed positions will be off.
constexpr std::uint64_t kCueSize = 22;

// Integer division truncates toward zero, so 2500 gives 2000 and 1999 gives 1000.
std::int64_t wholeSecond(std::int64_t milliseconds)
{
    return milliseconds / kSecondMs * kSecondMs;
}

} // namespace

// Kind 2 with index 3 gives 0x00020003; since both parts are 16 bits wide, different pairs cannot
// share a key.
std::uint32_t ChangeRecorder::makeInstanceKey(std::uint16_t kind, std::uint16_t index) noexcept
{
    return (static_cast<std::uint32_t>(kind) << 16) | index;
}

std::uint16_t ChangeRecorder::kindOfKey(std::uint32_t key) noexcept
{
    return static_cast<std::uint16_t>(key >> 16);
}

std::uint64_t ChangeRecorder::elementIdFor(std::uint16_t kind, std::uint16_t property) noexcept
{
    if (kind == 2)
    {
        switch (property)
        {
        case 5:
            return 14;
        case 6:
            return 15;
        case 7:
            return 16;
        default:
            break;
        }
    }
    if (kind == 1 && property == 13)
        return 17;
    return kNotRecorded;
}

bool ChangeRecorder::isRecordedProperty(std::uint16_t property) noexcept
{
    return property == 5 || property == 6 || property == 7 || property == 13;
}

bool ChangeRecorder::record(std::uint16_t kind, std::uint16_t index, std::uint16_t property, double value,
                            double seconds)
{
    if (kind > 2 || property < 5)
        return false;
    const double milliseconds = seconds * 1000.0 + 0.5;
    // Beyond this a time has no exact millisecond (and the conversion would be undefined).
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.0e15)
        return false;
    // The added half makes the truncating cast round: 0.0625 s is 62.5 ms, becomes 63.0 and is
    // stored as 63.
    const auto time = static_cast<std::int64_t>(milliseconds);
    const std::uint32_t key = makeInstanceKey(kind, index);
    // A second value for the same property in the same millisecond replaces the first.
    changes[time][key][property] = value;
    if (instances.find(key) == instances.end())
    {
        // Zeros let snapshots taken before a property's first change still carry it. The recorded
        // value itself stays in the log and reaches this map only through apply.
        PropertyMap& properties = instances[key];
        for (std::uint16_t id = 5; id < UI::State::propertyCountFor(kind); ++id)
            properties[id] = 0.0;
    }
    return true;
}

bool ChangeRecorder::getValue(std::int64_t milliseconds, std::uint16_t kind, std::uint16_t index,
                              std::uint16_t property, double* value) const
{
    // A null value pointer turns the call into a test for existence.
    const PropertyMap* changed = nullptr;
    if (!getChanges(milliseconds, kind, index, &changed))
        return false;
    auto found = changed->find(property);
    if (found == changed->end())
        return false;
    if (value != nullptr)
        *value = found->second;
    return true;
}

bool ChangeRecorder::getChanges(std::int64_t milliseconds, std::uint16_t kind, std::uint16_t index,
                                const PropertyMap** changed) const
{
    auto atTime = changes.find(milliseconds);
    if (atTime == changes.end())
        return false;
    auto instance = atTime->second.find(makeInstanceKey(kind, index));
    if (instance == atTime->second.end())
        return false;
    // The pointer leads into the log itself: later record calls may add to that map, but neither
    // container moves its elements on insertion.
    if (changed != nullptr)
        *changed = &instance->second;
    return true;
}

std::unique_ptr<Element> ChangeRecorder::makeInstance(std::uint32_t key, const PropertyMap& properties)
{
    auto instance = std::make_unique<Element>(kInstance);
    instance->addChild(Element::makeKeyLeaf(key));
    const std::uint16_t kind = kindOfKey(key);
    for (const auto& [property, value] : properties)
    {
        // Unmapped properties remain readable through getValue but are left out here, so an
        // instance may be written with its key leaf alone.
        const std::uint64_t id = elementIdFor(kind, property);
        if (id != kNotRecorded)
            instance->addChild(Element::makeValueLeaf(id, static_cast<float>(value)));
    }
    return instance;
}

// Captures instances as they stand, so changes that belong in the snapshot must be applied
// beforehand. The time is cut to its whole second.
std::unique_ptr<Element> ChangeRecorder::makeSnapshot(std::int64_t milliseconds) const
{
    auto snapshot = std::make_unique<Element>(kSnapshot);
    snapshot->addChild(Element::makeTimeLeaf(wholeSecond(milliseconds)));
    for (const auto& [key, properties] : instances)
        snapshot->addChild(makeInstance(key, properties));
    return snapshot;
}

void ChangeRecorder::apply(const InstanceMap& entry)
{
    for (const auto& [key, properties] : entry)
        for (const auto& [property, value] : properties)
            instances[key][property] = value;
}

bool ChangeRecorder::serialise(Allocate allocate)
{
    if (changes.empty())
        return false;

    auto root = std::make_unique<Element>(kRoot);
    auto body = std::make_unique<Element>(kBody);
    const std::int64_t t0 = wholeSecond(changes.begin()->first);
    std::int64_t lastSnapshot = t0;

    // A first change that falls on a whole second belongs to the first snapshot.
    auto first = changes.find(t0);
    if (first != changes.end())
        apply(first->second);

    struct Cue
    {
        std::int64_t time;
        std::uint64_t offset;
    };
    std::vector<Cue> cues;
    auto snapshot = makeSnapshot(t0);
    cues.push_back({t0, 0});
    // Offsets count within the body's payload, and the size is read before the move gives the
    // snapshot away.
    std::uint64_t offset = snapshot->totalSize;
    body->addChild(std::move(snapshot));

    for (const auto& [time, entry] : changes)
    {
        // Already applied above and contained in the first snapshot.
        if (time == t0)
            continue;
        const std::int64_t since = time - lastSnapshot;
        if (since < kSecondMs)
        {
            auto change = std::make_unique<Element>(kChange);
            change->addChild(Element::makeTimeLeaf(time));
            for (const auto& [key, properties] : entry)
                change->addChild(makeInstance(key, properties));
            // Keeps the running state current, so that the next snapshot includes this change.
            apply(entry);
            offset += change->totalSize;
            body->addChild(std::move(change));
        }
        else
        {
            // Applied before the snapshots are made, which therefore contain the change; no
            // separate change element is written for it.
            apply(entry);
            for (std::int64_t i = 0; i < since / kSecondMs; ++i)
            {
                lastSnapshot = time + kSecondMs * i;
                auto next = makeSnapshot(lastSnapshot);
                cues.push_back({wholeSecond(lastSnapshot), offset});
                offset += next->totalSize;
                body->addChild(std::move(next));
            }
        }
    }

    // Snapshot positions count from the stream's first byte: the root's fields, the cues (all of one size),
    // the body's fields, then the offset inside the body.
    const std::uint64_t bodyPayload = body->dataSize;
    const std::uint64_t cueBytes = kCueSize * cues.size();
    const std::uint64_t rootPayload = cueBytes + body->totalSize;
    // Example: one snapshot holding one instance with three value leaves takes 38 bytes, so the
    // body takes 40 and the root payload is 22 + 40 = 62. The snapshot then starts at 1 + 1 + 22 +
    // 1 + 1 = 26. Position leaves have a fixed width, so filling them in cannot shift what they
    // point to.
    const std::uint64_t before = static_cast<std::uint64_t>(Element::varIntLength(kRoot)) +
                                 static_cast<std::uint64_t>(Element::varIntLength(rootPayload)) + cueBytes +
                                 static_cast<std::uint64_t>(Element::varIntLength(kBody)) +
                                 static_cast<std::uint64_t>(Element::varIntLength(bodyPayload));
    for (const Cue& cue : cues)
    {
        auto element = std::make_unique<Element>(kCue);
        element->addChild(Element::makeTimeLeaf(cue.time));
        element->addChild(Element::makePositionLeaf(before + cue.offset));
        root->addChild(std::move(element));
    }
    // The body must follow the cues, as the positions count them ahead of it.
    root->addChild(std::move(body));

    std::uint8_t* buffer = nullptr;
    std::uint64_t size = root->totalSize;
    // An empty function is refused rather than called. The allocator gets a copy of the size, so
    // altering it does not change how many bytes are written.
    if (!allocate || !allocate(buffer, size) || buffer == nullptr)
        return false;
    return Element::writeTree(*root, buffer, root->totalSize) == root->totalSize;
}

} // namespace QLN
