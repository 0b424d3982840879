/*
 * Decides which room each spatialiser sounds in and passes it the reflections found on that room's
 * walls, with the presence and the room id. Calls that change a room only alter stored state,
 * which reaches the spatialisers with a later recomputation. That runs in place through update(),
 * for one spatialiser through recomputeFor(), or on a copy when takeScene() is followed by
 * handOver(). All three routes choose the room through select(), whose presence tests write into
 * the rooms they run on.
 */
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

// worldScale must not be zero, as only its reciprocal is kept: a scale of 2 stores 0.5. The
// interval counts from construction, but dirty starts out true, so the first update() recomputes
// regardless.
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
    // A second registration adds no entry, otherwise the same source would be searched and handed
    // over twice.
    if (std::find(spatialisers.begin(), spatialisers.end(), spatialiser) == spatialisers.end())
        spatialisers.push_back(spatialiser);
    // handOverAll() stores selections only up to this capacity, so it has to grow here, where
    // allocating is still allowed.
    selections.reserve(spatialisers.size());
    dirty = true;
    return kOk;
}

int RoomModel::removeSpatialiser(SpatialiserImpl* spatialiser) noexcept
{
    // An unknown pointer is not an error. A Scene taken earlier keeps its own copy of the pointer,
    // so the spatialiser must outlive any handOver() of that scene.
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
    // Starting from the stored record keeps the wall gains and the fade distance as they were.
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
    // The arguments come in the order -x, +x, +z, -z, +y, -y, which is not the wall index order:
    // e, for example, ends up on wall 0.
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
    // Adding an existing id leaves that room and its settings alone. A new entry may move the list
    // in memory, so Room pointers must not be held across this call.
    if (find(roomId) == nullptr)
        rooms.emplace_back(roomId);
    return kOk;
}

int RoomModel::removeRoom(int roomId) noexcept
{
    const auto it =
        std::find_if(rooms.begin(), rooms.end(), [roomId](const Room& r) { return r.getId() == roomId; });
    // Unlike removeSpatialiser(), an unknown id is reported. Removing a room does not set dirty,
    // so its reflections last until the next recomputation.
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
    // The division drops fractions: 30.9 ms counts as 30 and is skipped, and only from 31 ms on
    // does the time alone trigger a recomputation.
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

Room* RoomModel::selectRoom(std::vector<Room>& rooms, const SpatialiserImpl& spatialiser,
                            const Vector3& source, const Vector3& listener) noexcept
{
    const bool autoRoom = spatialiser.isAutoRoom();
    const int fixedId = spatialiser.getFixedRoomId();
    Room* best = nullptr;
    for (Room& room : rooms)
    {
        if (!room.isEnabled() || !room.hasGeometry())
            continue;
        // A fixed room still has to pass the presence test below; it is not used unconditionally.
        if (!autoRoom && room.getId() != fixedId)
            continue;
        // This stores the presence in the room, where the comparison below reads it. A room
        // exactly one fade distance away passes with presence 0 and can still be chosen if no
        // other room scores higher.
        if (!room.testPresence(source, listener))
            continue;
        if (best == nullptr || room.getPresence() > best->getPresence())
            best = &room;
    }
    return best;
}

bool RoomModel::select(std::vector<Room>& rooms, SpatialiserImpl& s, const Vector3& listener,
                       float invWorldScale, Selection& selection) noexcept
{
    // False means that the spatialiser is left untouched. Finding no room still returns true, with
    // room -1, so that the caller silences it.
    if (!s.isRoomEnabled())
        return false;
    // The spatialiser keeps its position in world units; rooms and listener are in engine units.
    selection.spatialiser = &s;
    selection.search.source = s.getPosition() * invWorldScale;
    selection.search.level1 = s.getReflectionLevel();
    selection.search.level2 = s.getReflectionWeight();
    selection.search.order = s.getReflectionOrder();
    selection.search.count = s.getMaxNumReflections();
    const Room* room = selectRoom(rooms, s, selection.search.source, listener);
    // The position in the list is kept rather than the id, because handOverAll() groups the
    // sources by it. It is valid only until rooms are added or removed.
    selection.room = room != nullptr ? static_cast<int>(room - rooms.data()) : -1;
    // Kept now: the next source's presence test overwrites the room's.
    selection.presence = room != nullptr ? room->getPresence() : 0.0f;
    return true;
}

namespace
{

void handOverTo(SpatialiserImpl& s, const Reflection* list, int count, float presence, int roomId) noexcept
{
    s.setReflections(list, count, presence);
    s.setCurrentRoomId(roomId);
}

} // namespace

void RoomModel::handOverOne(std::vector<Room>& rooms, SpatialiserImpl& s, const Vector3& listener,
                            float invWorldScale, ImageSourceModel& search, LastSearch& last) noexcept
{
    Selection selection;
    if (!select(rooms, s, listener, invWorldScale, selection))
        return;
    if (selection.room < 0)
    {
        // No room holds source and listener: silence the reflections.
        handOverTo(s, nullptr, 0, 0.0f, 0);
        return;
    }
    const Room& room = rooms[static_cast<std::size_t>(selection.room)];
    const Wall* walls[Room::kNumWalls];
    room.getWalls(walls);
    const ImageSourceBatch::Search& q = selection.search;
    search.compute(q.source, q.order, q.count, q.level1, q.level2, listener, walls, Room::kNumWalls);
    int count = 0;
    const Reflection* list = search.getReflections(count);
    // Only the pointer and the count are kept. The silenced path above leaves the previous values
    // in place.
    last = {list, count};
    handOverTo(s, list, count, selection.presence, room.getId());
}

void RoomModel::handOverAll(std::vector<Room>& rooms, const std::vector<SpatialiserImpl*>& spatialisers,
                            const Vector3& listener, float invWorldScale, std::vector<Selection>& selections,
                            ImageSourceBatch& batch, ImageSourceModel& single, LastSearch* last) noexcept
{
    // First every source's room, then the sources of each room searched together, a batch at a time.
    // The storage is as long as the spatialiser list, so nothing is allocated here.
    selections.clear();
    for (SpatialiserImpl* s : spatialisers)
    {
        Selection selection;
        if (!select(rooms, *s, listener, invWorldScale, selection))
            continue;
        if (selection.room < 0)
            handOverTo(*s, nullptr, 0, 0.0f, 0); // no room holds source and listener: silence
        else if (selections.size() < selections.capacity())
            selections.push_back(selection);
    }

    ImageSourceBatch::Search searches[ImageSourceBatch::kMaxLanes];
    // These point into selections, which must not grow from here on.
    const Selection* members[ImageSourceBatch::kMaxLanes];
    const int width = batch.getWidth();
    // Each room scans the whole selection list and searches its sources in groups of at most
    // width. With a width of 4, five sources in one room give one batch of four, then a single
    // search for the fifth.
    for (std::size_t r = 0; r < rooms.size(); ++r)
    {
        const Room& room = rooms[r];
        const Wall* walls[Room::kNumWalls];
        room.getWalls(walls);
        int n = 0;
        const auto run = [&]
        {
            // Both give the same lists; for one source alone the batch's other lanes would be idle work.
            if (n > 1)
                batch.compute(searches, n, listener, walls, Room::kNumWalls);
            else
                single.compute(searches[0].source, searches[0].order, searches[0].count, searches[0].level1,
                               searches[0].level2, listener, walls, Room::kNumWalls);
            // Each list is passed on before the same batch or single object computes again.
            for (int i = 0; i < n; ++i)
            {
                int count = 0;
                const Reflection* list =
                    n > 1 ? batch.getReflections(i, count) : single.getReflections(count);
                if (last != nullptr)
                    *last = {list, count};
                handOverTo(*members[i]->spatialiser, list, count, members[i]->presence, room.getId());
            }
            n = 0;
        };
        for (const Selection& selection : selections)
        {
            if (selection.room != static_cast<int>(r))
                continue;
            searches[n] = selection.search;
            members[n] = &selection;
            if (++n == width)
                run();
        }
        // The check matters: with n at 0, run() would search whatever is in searches[0].
        if (n > 0)
            run();
    }
}

void RoomModel::recompute() noexcept
{
    ++recomputations;
    // Without rooms every spatialiser is silenced like one outside all rooms, so that reflections of a
    // removed room do not go on sounding.
    handOverAll(rooms, spatialisers, listenerPosition, invWorldScale, selections, batch, imageSources,
                &lastSearch);
}

// Leaves lastUpdate, dirty and the recomputation count alone, so the regular schedule of update()
// is not delayed.
void RoomModel::recomputeFor(SpatialiserImpl& spatialiser) noexcept
{
    handOverOne(rooms, spatialiser, listenerPosition, invWorldScale, imageSources, lastSearch);
}

// Does not check the interval itself. Rooms are copied by value, but of the spatialisers only the
// pointers are.
void RoomModel::takeScene(Scene& scene)
{
    ++recomputations;
    lastUpdate = clock();
    dirty = false;
    scene.rooms = rooms; // copy-assignment reuses the scene's storage once it has grown
    scene.spatialisers = spatialisers;
    scene.listenerPosition = listenerPosition;
    scene.invWorldScale = invWorldScale;
    // Allocates now, so that handOver(), which is noexcept, has room for one selection per
    // spatialiser.
    scene.selections.reserve(spatialisers.size());
}

// The presence tests write to the scene's own rooms, and the caller supplies the search objects,
// so the model's members are not touched; getImageSources() does not reflect this run.
void RoomModel::handOver(Scene& scene, ImageSourceBatch& batch, ImageSourceModel& single) noexcept
{
    handOverAll(scene.rooms, scene.spatialisers, scene.listenerPosition, scene.invWorldScale,
                scene.selections, batch, single);
}

} // namespace QLN
