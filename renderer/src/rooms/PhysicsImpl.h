#pragma once

#include "platform/Clock.h"
#include "renderer/Physics.h"
#include "rooms/RoomModel.h"
#include "source/AudioListenerImpl.h"

#include <mutex>

namespace QLN
{

/** The physics object: a room model behind one mutex, told of the listener position by the listener.
    Every operation, the room setters and the listener notifications included, holds the mutex, so a host
    may change rooms on one thread while another thread runs the update. The reflections reach each
    spatialiser through its renderer's lock-free hand-over, so an update may run while the spatialiser
    renders on another thread. */
class PhysicsImpl : public Physics, public AudioListenerImpl::Listener
{
  public:
    /** Throws ZeroOrLessException when worldScale is not positive and finite. The clock gives the time in
        nanoseconds for the update rate limit. */
    explicit PhysicsImpl(float worldScale, RoomModel::Clock clock = &Platform::monotonicNanoseconds);

    int update() override;
    void reserved() override {}
    int addSpatialiser(Spatialiser* spatialiser) override;
    int removeSpatialiser(Spatialiser* spatialiser) override;
    int setRoomReflectionParameters(int roomId, float reflectionScale, float brightness) override;
    int setRoomParameters(int roomId, float a, float b, float c, float d, float e, float f) override;
    int addRoom(int roomId) override;
    int removeRoom(int roomId) override;
    int setRoomGeometry(int roomId, const Vector3& position, const Vector3& axisA, const Vector3& axisB,
                        const Vector3& dimensions) override;
    int setRoomProperties(int roomId, const RoomProperties& properties) override;

    // Listener notifications: the position (engine units) and rotation are stored; nothing is recomputed.
    void onPositionChanged(const Vector3& position) override;
    void onRotationChanged(const QLQuat& rotation) override;

    /** Runs f with the room model under the lock and returns its result (for tests and inspection). */
    template <typename F> auto inspect(F&& f) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f(static_cast<const RoomModel&>(model));
    }

  private:
    RoomModel model;
    mutable std::mutex mutex;
};

} // namespace QLN
