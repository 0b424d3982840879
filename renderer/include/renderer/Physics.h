#pragma once

#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/RoomProperties.h"

#include <memory>

namespace QLN
{

class Spatialiser;

/** The rooms of a scene. Each room is a rotated box of six walls; for every registered spatialiser whose
    room sound is on, update() finds the early reflections of its source in the room that holds source and
    listener, and hands them to the spatialiser's reflection renderer. Updates are limited to one every
    30 ms unless a spatialiser was registered since the last one.

    Register the physics object with the AudioListener so that it learns the listener position. The
    recomputation runs on the physics object's own thread: update() only asks for it when it is due and
    never locks, waits or allocates, so audio threads may call it every block; each spatialiser takes the
    new reflections over at the start of its next block. A spatialiser gets its reflections at registration
    already. Registrations and room changes take the object's lock (briefly, while the recomputation copies
    the scene); removeSpatialiser() also waits for a recomputation in progress. Int results are CoreError
    values: 0, or -8 for an unknown room id. */
class Physics
{
  public:
    virtual ~Physics() = default;

    /** Asks for a recomputation of the reflections of every registered spatialiser when more than 30 ms
        have passed since the last request or a spatialiser was registered since. Returns 0. */
    virtual int update() = 0;
    /** Does nothing. */
    virtual void reserved() = 0;
    /** Registers a spatialiser made by the engine's factory (not owned; remove it before destroying it).
        Registering one that is already registered changes nothing; either way the next update recomputes.
        Returns 0, or -3 for null or a spatialiser of another implementation. */
    virtual int addSpatialiser(Spatialiser* spatialiser) = 0;
    /** Removes the first registration of the spatialiser. Returns 0, also when it was not registered. */
    virtual int removeSpatialiser(Spatialiser* spatialiser) = 0;
    /** Replaces the room's reflection scale and brightness, keeping its other properties. */
    virtual int setRoomReflectionParameters(int roomId, float reflectionScale, float brightness) = 0;
    /** Replaces the room's six wall gains: a -x, b +x, c +z, d -z, e +y, f -y. */
    virtual int setRoomParameters(int roomId, float a, float b, float c, float d, float e, float f) = 0;
    /** Adds a room with default properties and no geometry, unless one with this id exists. Returns 0. */
    virtual int addRoom(int roomId) = 0;
    virtual int removeRoom(int roomId) = 0;
    /** Places the room: its centre, the direction axisA that points towards the room's front (the local
        back axis is -axisA), its up axis axisB and its dimensions (x across, y up, z along the front
        axis), all in world units. The two axes are used as given and should be orthonormal. */
    virtual int setRoomGeometry(int roomId, const Vector3& position, const Vector3& axisA,
                                const Vector3& axisB, const Vector3& dimensions) = 0;
    /** Replaces all of the room's properties (clamped as RoomProperties describes). */
    virtual int setRoomProperties(int roomId, const RoomProperties& properties) = 0;
};

} // namespace QLN

/** Builds a physics object for a world scale (world units per engine unit). Stores 0 in *err on success;
    a world scale that is not positive and finite gives -11 and null. */
OMBRA_C_EXPORT QLN::Physics* QLN_CreatePhysics(QLN::CoreError* err, float worldScale);

namespace QLN
{

/** QLN_CreatePhysics with an owning pointer: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<Physics> CreatePhysicsUPtr(CoreError& err, float worldScale);

} // namespace QLN
