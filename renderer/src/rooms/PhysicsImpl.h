#pragma once

#include "platform/Clock.h"
#include "renderer/Physics.h"
#include "rooms/RoomModel.h"
#include "source/AudioListenerImpl.h"

#include <atomic>
#include <memory>
#include <mutex>

class PeriodicWorker;

namespace QLN
{

/** The physics object: a room model behind one mutex, told of the listener position by the listener.
    Every operation, the room setters and the listener notifications included, holds the mutex, so a host
    may change rooms on one thread while another thread runs the update. The reflections reach each
    spatialiser through its renderer's lock-free hand-over, so an update may run while the spatialiser
    renders on another thread.

    Where the recomputation runs:
    - OnCallingThread: update() recomputes on the thread that calls it, holding the mutex (skipped when
      another thread holds it).
    - Background (what the factory builds): update() only asks for a recomputation when one is due (an
      atomic flag); it neither locks, waits, allocates nor makes a system call, so audio threads may call
      it every block. The physics object's own thread looks for requests every 5 ms, then copies the scene
   under the mutex (rooms, listener, registrations; a short hold) and recomputes on the copy without it, so
   room changes from a host thread wait for the copy only. The renderers take the new reflections over at the
   start of their next block. A spatialiser gets its reflections at registration already, on the registering
   thread; removeSpatialiser() waits until a recomputation in progress is done, so that none reaches a
   spatialiser after its removal. */
class PhysicsImpl : public Physics, public AudioListenerImpl::Listener
{
  public:
    enum class UpdateMode
    {
        OnCallingThread,
        Background,
    };

    /** Throws ZeroOrLessException when worldScale is not positive and finite, std::system_error when the
        background thread cannot be started. The clock gives the time in nanoseconds for the update rate
        limit. */
    explicit PhysicsImpl(float worldScale, RoomModel::Clock clock = &Platform::monotonicNanoseconds,
                         UpdateMode mode = UpdateMode::OnCallingThread);
    ~PhysicsImpl() override;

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

    UpdateMode getUpdateMode() const noexcept { return mode; }

  private:
    /** The background thread's work: one recomputation when one was asked for. */
    void recomputeInBackground();

    RoomModel model;
    mutable std::mutex mutex;
    RoomModel::Clock clock;
    UpdateMode mode;

    // Background mode. passMutex is held for a whole recomputation and by (un)registrations, so that no
    // reflections reach a spatialiser after its removal; take it before the model's mutex.
    std::mutex passMutex;
    RoomModel::Scene scene;  // the background thread's copy
    ImageSourceBatch search; // the background thread's searches
    ImageSourceModel single; // and its search for a source alone in its room
    std::atomic<std::int64_t> lastRequest;
    std::atomic<bool> registered{true};
    std::atomic<bool> requested{false};
    std::unique_ptr<PeriodicWorker> worker; // last: stopped before the rest is destroyed
};

} // namespace QLN
