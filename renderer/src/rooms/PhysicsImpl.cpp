#include "rooms/PhysicsImpl.h"

#include "core/FactoryGuard.h"
#include "renderer/Exceptions.h"
#include "source/SpatialiserImpl.h"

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

} // namespace

PhysicsImpl::PhysicsImpl(float worldScale, RoomModel::Clock clock)
    : model(checkedWorldScale(worldScale), clock)
{
}

int PhysicsImpl::update()
{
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
    std::lock_guard<std::mutex> lock(mutex);
    return model.addSpatialiser(impl);
}

int PhysicsImpl::removeSpatialiser(Spatialiser* spatialiser)
{
    auto* impl = dynamic_cast<SpatialiserImpl*>(spatialiser);
    if (impl == nullptr)
        return static_cast<int>(CoreError::NoError);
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
    return QLN::detail::guardedCreate<QLN::Physics>(err, [&] { return new QLN::PhysicsImpl(worldScale); });
}

namespace QLN
{

std::unique_ptr<Physics> CreatePhysicsUPtr(CoreError& err, float worldScale)
{
    return detail::wrapOwned(QLN_CreatePhysics(&err, worldScale));
}

} // namespace QLN
