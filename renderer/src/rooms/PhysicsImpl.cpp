#include "rooms/PhysicsImpl.h"

#include "core/FactoryGuard.h"
#include "renderer/Exceptions.h"
#include "source/SpatialiserImpl.h"
#include "utils/PeriodicWorker.h"

#include <cmath>

namespace QLN
{

namespace
{

float checkedWorldScale(float scale)
{
    if (!(scale > 0.0f && std::isfinite(scale)))
        throw ZeroOrLessException();
    return scale;
}

constexpr std::int64_t kNanosecondsPerMs = 1000000;
// The background thread looks for a request this often. update() does not wake it: waking a thread is a
// system call, and the woken thread may take the caller's processor.
constexpr std::int64_t kPollMs = 5;

} // namespace

PhysicsImpl::PhysicsImpl(float worldScale, RoomModel::Clock c, UpdateMode m)
    : model(checkedWorldScale(worldScale), c), clock(c), mode(m), lastRequest(c())
{
    if (mode == UpdateMode::Background)
        worker = std::make_unique<PeriodicWorker>(
            "ombra rooms", [this] { recomputeInBackground(); }, kPollMs, false);
}

PhysicsImpl::~PhysicsImpl()
{
    worker.reset();
}

void PhysicsImpl::recomputeInBackground()
{
    if (!requested.exchange(false, std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> pass(passMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        model.takeScene(scene);
    }
    RoomModel::handOver(scene, search, single);
}

int PhysicsImpl::update()
{
    if (mode == UpdateMode::Background)
    {
        // Due after 30 whole milliseconds, or at once after a registration; of several threads that find
        // it due, one asks.
        const std::int64_t now = clock();
        std::int64_t last = lastRequest.load(std::memory_order_relaxed);
        if (!registered.exchange(false, std::memory_order_relaxed))
        {
            if ((now - last) / kNanosecondsPerMs <= RoomModel::kUpdateIntervalMs)
                return 0;
            if (!lastRequest.compare_exchange_strong(last, now, std::memory_order_relaxed))
                return 0;
        }
        else
        {
            lastRequest.store(now, std::memory_order_relaxed);
        }
        requested.store(true, std::memory_order_release);
        return 0;
    }
    // Called from audio threads: never wait for a host thread that is changing the rooms. A skipped
    // update is caught up by the next one (a registration in between keeps the model marked dirty).
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    return model.update();
}

int PhysicsImpl::addSpatialiser(Spatialiser* spatialiser)
{
    // The room model needs the engine's own spatialiser for the reflection hand-over.
    auto* impl = dynamic_cast<SpatialiserImpl*>(spatialiser);
    if (impl == nullptr)
        return static_cast<int>(CoreError::NullArgument);
    std::lock_guard<std::mutex> pass(passMutex);
    std::lock_guard<std::mutex> lock(mutex);
    const int result = model.addSpatialiser(impl);
    if (mode == UpdateMode::Background)
    {
        // Heard from its first block on, without waiting for the background thread.
        model.recomputeFor(*impl);
        registered.store(true, std::memory_order_relaxed);
    }
    return result;
}

int PhysicsImpl::removeSpatialiser(Spatialiser* spatialiser)
{
    auto* impl = dynamic_cast<SpatialiserImpl*>(spatialiser);
    if (impl == nullptr)
        return static_cast<int>(CoreError::NoError);
    std::lock_guard<std::mutex> pass(passMutex);
    std::lock_guard<std::mutex> lock(mutex);
    return model.removeSpatialiser(impl);
}

int PhysicsImpl::setRoomReflectionParameters(int roomId, float reflectionScale, float brightness)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.setRoomReflectionParameters(roomId, reflectionScale, brightness);
}

int PhysicsImpl::setRoomParameters(int roomId, float a, float b, float c, float d, float e, float f)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.setRoomParameters(roomId, a, b, c, d, e, f);
}

int PhysicsImpl::addRoom(int roomId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.addRoom(roomId);
}

int PhysicsImpl::removeRoom(int roomId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.removeRoom(roomId);
}

int PhysicsImpl::setRoomGeometry(int roomId, const Vector3& position, const Vector3& axisA,
                                 const Vector3& axisB, const Vector3& dimensions)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.setRoomGeometry(roomId, position, axisA, axisB, dimensions);
}

int PhysicsImpl::setRoomProperties(int roomId, const RoomProperties& properties)
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.setRoomProperties(roomId, properties);
}

void PhysicsImpl::onPositionChanged(const Vector3& position)
{
    std::lock_guard<std::mutex> lock(mutex);
    model.setListenerPosition(position);
}

void PhysicsImpl::onRotationChanged(const QLQuat& rotation)
{
    std::lock_guard<std::mutex> lock(mutex);
    model.setListenerRotation(rotation);
}

} // namespace QLN

QLN::Physics* QLN_CreatePhysics(QLN::CoreError* err, float worldScale)
{
    return QLN::detail::guardedCreate<QLN::Physics>(err,
                                                    [&]
                                                    {
                                                        return new QLN::PhysicsImpl(
                                                            worldScale, &QLN::Platform::monotonicNanoseconds,
                                                            QLN::PhysicsImpl::UpdateMode::Background);
                                                    });
}

namespace QLN
{

std::unique_ptr<Physics> CreatePhysicsUPtr(CoreError& err, float worldScale)
{
    return detail::wrapOwned(QLN_CreatePhysics(&err, worldScale));
}

} // namespace QLN
