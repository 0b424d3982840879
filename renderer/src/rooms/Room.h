#pragma once

#include "geometry/Vector3.h"
#include "renderer/RoomProperties.h"
#include "rooms/Wall.h"

#include <array>

namespace QLN
{

/** A rotated box of six walls with its acoustic properties. Wall i has index i; the walls are named by
    their outward normals in the room's local frame (x across, y up, z towards the back):
    0 +y, 1 -x, 2 +z, 3 +x, 4 -z, 5 -y. The room owns its walls by value, so moving a room moves them. */
class Room
{
  public:
    static constexpr int kNumWalls = 6;
    static constexpr float kWallThickness = 0.09f;

    explicit Room(int id = -1) noexcept;

    int getId() const noexcept { return id; }
    bool isEnabled() const noexcept { return enabled; }
    /** False until setGeometry() was called: the walls are then still unplaced and reflect nothing. */
    bool hasGeometry() const noexcept { return placed; }

    /** Copies the properties, clamps them (brightness and wall gains to [0, 1], reflection scale to
        [0, 2], fade distance to at least 0; values that are not numbers become the lower bound) and gives
        every wall its material: (wall gain x reflection scale, brightness, reserved). The fade distance
        is kept as given (world units) in the properties and times invWorldScale for the presence test. */
    void applyProperties(const RoomProperties& properties, float invWorldScale) noexcept;
    /** The properties as clamped and stored, fade distance in world units. */
    const RoomProperties& getProperties() const noexcept { return properties; }
    /** The fade distance in engine units. */
    float getFadeDistance() const noexcept { return fadeDistance; }

    /** Places the room (world units; see Physics::setRoomGeometry) and its six walls. */
    void setGeometry(const Vector3& position, const Vector3& axisA, const Vector3& axisB,
                     const Vector3& dimensions, float invWorldScale) noexcept;

    /** How far source s and listener l (engine units) are inside the room. A point counts as inside up to
        a full dimension from the centre along each room axis; beyond that, the distances by which source
        and listener are outside add up, and the presence falls linearly from 1 to 0 over the fade
        distance. Returns false, with presence 0, when the summed distance is more than one fade distance,
        and also when the ratio is not finite (a fade distance of 0 gives 0 / 0 for points inside: such
        a room holds nothing). The presence is kept for getPresence(). */
    bool testPresence(const Vector3& s, const Vector3& l) noexcept;
    float getPresence() const noexcept { return presence; }

    /** The coordinates of p in the room's frame (centred, along x, up and back). */
    Vector3 roomCoordinates(const Vector3& p) const noexcept;

    const Wall& getWall(int i) const noexcept { return walls[static_cast<std::size_t>(i)]; }
    /** Fills out with the addresses of the six walls, in index order. */
    void getWalls(const Wall* (&out)[kNumWalls]) const noexcept;

    const Vector3& getPosition() const noexcept { return position; }
    const Vector3& getDimensions() const noexcept { return dimensions; }
    const Vector3& getBackAxis() const noexcept { return back; }
    const Vector3& getUpAxis() const noexcept { return up; }

    /** The gain of wall i (0 to 5) in a properties record. */
    static float wallGain(const RoomProperties& p, int wall) noexcept;

  private:
    void buildMatrix() noexcept;

    float presence = 0.0f;
    RoomProperties properties;
    float fadeDistance = 1.0f; // engine units
    int id;
    std::array<Wall, kNumWalls> walls;
    bool enabled = true;
    bool placed = false;
    Vector3 dimensions;
    Vector3 position;
    Vector3 back;
    Vector3 up;
    float matrix[3][3] = {};
};

} // namespace QLN
