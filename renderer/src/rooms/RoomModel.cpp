#include "rooms/RoomModel.h"

#include "renderer/CoreError.h"
#include "source/SpatialiserImpl.h"

#include <algorithm>

namespace QLN
{

namespace
{

constexpr int kOk = static_cast<int>(CoreError::NoError);
constexpr int kUnknownRoom = static_cast<int>(CoreError::UnknownRoom);
constexpr std::int64_t kNanosecondsPerMs = 1000000;

} // namespace

RoomModel::RoomModel(float worldScale, Clock c) noexcept
    : invWorldScale(1.0f / worldScale), clock(c), lastUpdate(c())
{
}

Room* RoomModel::find(int roomId) noexcept
{
    for (Room& r : rooms)
        if (r.getId() == roomId)
            return &r;
    return nullptr;
}

const Room* RoomModel::findRoom(int roomId) const noexcept
{
    for (const Room& r : rooms)
        if (r.getId() == roomId)
            return &r;
    return nullptr;
}

int RoomModel::addSpatialiser(SpatialiserImpl* spatialiser)
{
    if (std::find(spatialisers.begin(), spatialisers.end(), spatialiser) == spatialisers.end())
        spatialisers.push_back(spatialiser);
    dirty = true;
    return kOk;
}

int RoomModel::removeSpatialiser(SpatialiserImpl* spatialiser) noexcept
{
    const auto it = std::find(spatialisers.begin(), spatialisers.end(), spatialiser);
    if (it != spatialisers.end())
        spatialisers.erase(it);
    return kOk;
}

int RoomModel::setRoomReflectionParameters(int roomId, float reflectionScale, float brightness) noexcept
{
    Room* room = find(roomId);
    if (room == nullptr)
        return kUnknownRoom;
    RoomProperties p = room->getProperties();
    p.reflectionScale = reflectionScale;
    p.brightness = brightness;
    room->applyProperties(p, invWorldScale);
    return kOk;
}

int RoomModel::setRoomParameters(int roomId, float a, float b, float c, float d, float e, float f) noexcept
{
    Room* room = find(roomId);
    if (room == nullptr)
        return kUnknownRoom;
    RoomProperties p = room->getProperties();
    p.gainNegativeX = a;
    p.gainPositiveX = b;
    p.gainPositiveZ = c;
    p.gainNegativeZ = d;
    p.gainPositiveY = e;
    p.gainNegativeY = f;
    room->applyProperties(p, invWorldScale);
    return kOk;
}

int RoomModel::addRoom(int roomId)
{
    if (find(roomId) == nullptr)
        rooms.emplace_back(roomId);
    return kOk;
}

int RoomModel::removeRoom(int roomId) noexcept
{
    const auto it =
        std::find_if(rooms.begin(), rooms.end(), [roomId](const Room& r) { return r.getId() == roomId; });
    if (it == rooms.end())
        return kUnknownRoom;
    rooms.erase(it); // the later rooms move down, each with its own walls
    return kOk;
}

int RoomModel::setRoomGeometry(int roomId, const Vector3& position, const Vector3& axisA,
                               const Vector3& axisB, const Vector3& dimensions) noexcept
{
    Room* room = find(roomId);
    if (room == nullptr)
        return kUnknownRoom;
    room->setGeometry(position, axisA, axisB, dimensions, invWorldScale);
    return kOk;
}

int RoomModel::setRoomProperties(int roomId, const RoomProperties& properties) noexcept
{
    Room* room = find(roomId);
    if (room == nullptr)
        return kUnknownRoom;
    room->applyProperties(properties, invWorldScale);
    return kOk;
}

int RoomModel::update() noexcept
{
    const std::int64_t now = clock();
    if ((now - lastUpdate) / kNanosecondsPerMs <= kUpdateIntervalMs && !dirty)
        return kOk;
    lastUpdate = now;
    dirty = false;
    recompute();
    return kOk;
}

bool RoomModel::isRegistered(const SpatialiserImpl* spatialiser) const noexcept
{
    return std::find(spatialisers.begin(), spatialisers.end(), spatialiser) != spatialisers.end();
}

Room* RoomModel::selectRoom(std::vector<Room>& rooms, const SpatialiserImpl& spatialiser, const Vector3& source,
                            const Vector3& listener) noexcept
{
    const bool autoRoom = spatialiser.isAutoRoom();
    const int fixedId = spatialiser.getFixedRoomId();
    Room* best = nullptr;
    for (Room& room : rooms)
    {
        if (!room.isEnabled() || !room.hasGeometry())
            continue;
        if (!autoRoom && room.getId() != fixedId)
            continue;
        if (!room.testPresence(source, listener))
            continue;
        if (best == nullptr || room.getPresence() > best->getPresence())
            best = &room;
    }
    return best;
}

void RoomModel::handOverOne(std::vector<Room>& rooms, SpatialiserImpl& s, const Vector3& listener,
                            float invWorldScale, ImageSourceModel& search) noexcept
{
    if (!s.isRoomEnabled())
        return;
    // The spatialiser keeps its position in world units; rooms and listener are in engine units.
    const Vector3 source = s.getPosition() * invWorldScale;
    const float level = s.getReflectionLevel();
    const float weight = s.getReflectionWeight();
    const int order = s.getReflectionOrder();
    const int maxCount = s.getMaxNumReflections();

    Room* room = selectRoom(rooms, s, source, listener);
    if (room == nullptr)
    {
        // No room holds source and listener: silence the reflections.
        s.setReflections(nullptr, 0, 0.0f);
        s.setCurrentRoomId(0);
        return;
    }
    const Wall* walls[Room::kNumWalls];
    room->getWalls(walls);
    search.compute(source, order, maxCount, level, weight, listener, walls, Room::kNumWalls);
    int count = 0;
    const Reflection* list = search.getReflections(count);
    s.setReflections(list, count, room->getPresence());
    s.setCurrentRoomId(room->getId());
}

void RoomModel::recompute() noexcept
{
    ++recomputations;
    // Without rooms every spatialiser is silenced like one outside all rooms, so that reflections of a
    // removed room do not go on sounding.
    for (SpatialiserImpl* s : spatialisers)
        handOverOne(rooms, *s, listenerPosition, invWorldScale, imageSources);
}

void RoomModel::recomputeFor(SpatialiserImpl& spatialiser) noexcept
{
    handOverOne(rooms, spatialiser, listenerPosition, invWorldScale, imageSources);
}

void RoomModel::takeScene(Scene& scene)
{
    ++recomputations;
    lastUpdate = clock();
    dirty = false;
    scene.rooms = rooms; // copy-assignment reuses the scene's storage once it has grown
    scene.spatialisers = spatialisers;
    scene.listenerPosition = listenerPosition;
    scene.invWorldScale = invWorldScale;
}

void RoomModel::handOver(Scene& scene, ImageSourceModel& search) noexcept
{
    for (SpatialiserImpl* s : scene.spatialisers)
        handOverOne(scene.rooms, *s, scene.listenerPosition, scene.invWorldScale, search);
}

} // namespace QLN
