#pragma once

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "renderer/RoomProperties.h"
#include "rooms/ImageSourceBatch.h"
#include "rooms/ImageSourceModel.h"
#include "rooms/Room.h"

#include <cstdint>
#include <vector>

namespace QLN
{

class SpatialiserImpl;

/** The rooms of a scene, the spatialisers whose reflections they feed and the listener position, with the
    rate-limited recomputation of the reflections. Not synchronised: PhysicsImpl holds its lock around
    every call. Positions and sizes given to it are world units; it stores engine units. */
class RoomModel
{
  public:
    /** Monotonic time in nanoseconds. */
    using Clock = std::int64_t (*)() noexcept;

    /** Recomputations are at least this far apart unless something was registered in between. */
    static constexpr std::int64_t kUpdateIntervalMs = 30;

    RoomModel(float worldScale, Clock clock) noexcept;

    /** Recomputes the reflections of every registered spatialiser when more than 30 whole milliseconds
        have passed since the last recomputation, or a spatialiser was registered since. Returns 0. */
    int update() noexcept;

    int addSpatialiser(SpatialiserImpl* spatialiser);
    int removeSpatialiser(SpatialiserImpl* spatialiser) noexcept;
    int setRoomReflectionParameters(int roomId, float reflectionScale, float brightness) noexcept;
    int setRoomParameters(int roomId, float a, float b, float c, float d, float e, float f) noexcept;
    int addRoom(int roomId);
    int removeRoom(int roomId) noexcept;
    int setRoomGeometry(int roomId, const Vector3& position, const Vector3& axisA, const Vector3& axisB,
                        const Vector3& dimensions) noexcept;
    int setRoomProperties(int roomId, const RoomProperties& properties) noexcept;

    /** Engine units, as the listener notifies it. */
    void setListenerPosition(const Vector3& position) noexcept { listenerPosition = position; }
    void setListenerRotation(const QLQuat& rotation) noexcept { listenerRotation = rotation; }

    // Read-outs.
    const Vector3& getListenerPosition() const noexcept { return listenerPosition; }
    const QLQuat& getListenerRotation() const noexcept { return listenerRotation; }
    int getNumRooms() const noexcept { return static_cast<int>(rooms.size()); }
    /** The room at a position in the list (0 is the first added that still exists). */
    const Room& getRoomAt(int index) const noexcept { return rooms[static_cast<std::size_t>(index)]; }
    /** Null when no room has this id. */
    const Room* findRoom(int roomId) const noexcept;
    int getNumSpatialisers() const noexcept { return static_cast<int>(spatialisers.size()); }
    bool isRegistered(const SpatialiserImpl* spatialiser) const noexcept;
    /** How many times the reflections were recomputed. */
    std::int64_t getNumRecomputations() const noexcept { return recomputations; }
    float getInvWorldScale() const noexcept { return invWorldScale; }
    /** The reflections handed over to the last spatialiser that this model searched for. */
    struct LastSearch
    {
        const Reflection* list = nullptr;
        int count = 0;
        const Reflection* getReflections(int& n) const noexcept
        {
            n = count;
            return list;
        }
    };
    const LastSearch& getImageSources() const noexcept { return lastSearch; }

    /** One spatialiser of a recomputation: its search and the room it was selected for. */
    struct Selection
    {
        SpatialiserImpl* spatialiser = nullptr;
        int room = -1; // position in the room list; -1 for none
        float presence = 0.0f;
        ImageSourceBatch::Search search;
    };

    /** What a recomputation reads: a copy of the rooms, the registered spatialisers and the listener,
        so that it can run without the model's lock; and its working storage. */
    struct Scene
    {
        std::vector<Room> rooms;
        std::vector<SpatialiserImpl*> spatialisers;
        Vector3 listenerPosition;
        float invWorldScale = 1.0f;
        std::vector<Selection> selections;
    };

    /** Copies the scene into scene (reusing its storage) and counts a recomputation, which the caller then
        runs with handOver(); the rate limit starts again from now. */
    void takeScene(Scene& scene);

    /** Recomputes and hands over the reflections of every spatialiser of the scene. The sources in one
        room are searched together, several at a time, with batch; a source alone with single. */
    static void handOver(Scene& scene, ImageSourceBatch& batch, ImageSourceModel& single) noexcept;

    /** Recomputes and hands over the reflections of one spatialiser at once (when its room sound is on). */
    void recomputeFor(SpatialiserImpl& spatialiser) noexcept;

  private:
    Room* find(int roomId) noexcept;
    /** The room that the spatialiser's reflections come from: among the rooms it may use (all of them
        with automatic selection, else the one with its fixed id) that hold source and listener, the one
        with the highest presence, the first of them on a tie. Rooms without geometry take no part. */
    static Room* selectRoom(std::vector<Room>& rooms, const SpatialiserImpl& spatialiser,
                            const Vector3& source, const Vector3& listener) noexcept;
    static void handOverOne(std::vector<Room>& rooms, SpatialiserImpl& s, const Vector3& listener,
                            float invWorldScale, ImageSourceModel& search, LastSearch& last) noexcept;
    /** Reads what the search of s needs and selects its room; false when its room sound is off. */
    static bool select(std::vector<Room>& rooms, SpatialiserImpl& s, const Vector3& listener,
                       float invWorldScale, Selection& selection) noexcept;
    static void handOverAll(std::vector<Room>& rooms, const std::vector<SpatialiserImpl*>& spatialisers,
                            const Vector3& listener, float invWorldScale, std::vector<Selection>& selections,
                            ImageSourceBatch& batch, ImageSourceModel& single,
                            LastSearch* last = nullptr) noexcept;
    void recompute() noexcept;

    float invWorldScale;
    Vector3 listenerPosition;
    QLQuat listenerRotation; // stored; the reflections do not depend on it
    std::vector<Room> rooms;
    std::vector<SpatialiserImpl*> spatialisers;
    Clock clock;
    std::int64_t lastUpdate;
    std::int64_t recomputations = 0;
    ImageSourceModel imageSources;
    ImageSourceBatch batch;
    LastSearch lastSearch;
    std::vector<Selection> selections; // working storage of recompute(), as long as the spatialiser list
    bool dirty = true;
};

} // namespace QLN
