#include "source/AudioListenerImpl.h"

#include "core/EngineVersion.h"
#include "core/FactoryGuard.h"
#include "renderer/Exceptions.h"
#include "renderer/Physics.h"
#include "renderer/Spatialiser.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace QLN
{

namespace
{

bool isUsableScale(float scale) noexcept
{
    return scale > 0.0f && std::isfinite(scale);
}

float checkedSpeedOfSound(float speed)
{
    if (!(speed > 0.0f))
        throw ZeroOrLessException();
    return speed;
}

float checkedWorldScale(float scale)
{
    if (!isUsableScale(scale))
        throw ZeroOrLessException();
    return scale;
}

/** The rotation whose forward axis points along forward and whose up axis is up made perpendicular to
    it, worked out in double from the unit vectors, so that the lengths and the angle between the two do not
    matter. None when they span no frame: a vector of zero length, or the two parallel or opposite (the sine
    of their angle below 1e-6); such vectors describe no rotation. */
std::optional<QLQuat> lookRotationOf(const Vector3& forward, const Vector3& up) noexcept
{
    const double f[3] = {forward.x, forward.y, forward.z};
    const double u[3] = {up.x, up.y, up.z};
    const double fLength = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const double uLength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // right = up x forward
    const double r[3] = {u[1] * f[2] - u[2] * f[1], u[2] * f[0] - u[0] * f[2], u[0] * f[1] - u[1] * f[0]};
    const double rLength = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (!(fLength > 0.0) || !(uLength > 0.0) || !(rLength >= 1e-6 * fLength * uLength))
        return std::nullopt;
    const double fx = f[0] / fLength, fy = f[1] / fLength, fz = f[2] / fLength;
    const double rx = r[0] / rLength, ry = r[1] / rLength, rz = r[2] / rLength;
    // The up axis of the frame: forward x right, perpendicular to both and of unit length.
    const Vector3 unitForward{static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(fz)};
    const Vector3 unitUp{static_cast<float>(fy * rz - fz * ry), static_cast<float>(fz * rx - fx * rz),
                         static_cast<float>(fx * ry - fy * rx)};
    return QLQuat::lookRotation(unitForward, unitUp);
}

/** Every engine object that takes notifications derives from its interface and from Listener, so the
    listener base is reached by a cross cast; an object of another kind has none and is not registered. */
template <typename Interface> AudioListenerImpl::Listener* listenerBase(Interface* object)
{
    return dynamic_cast<AudioListenerImpl::Listener*>(object);
}

} // namespace

AudioListenerImpl::AudioListenerImpl(float speed, float scale)
    : worldScale(checkedWorldScale(scale)), worldScaleInverse(1.0f / worldScale),
      speedOfSound(checkedSpeedOfSound(speed)), speedOfSoundInverse(1.0f / speedOfSound)
{
}

void AudioListenerImpl::setPosition(const Vector3& p)
{
    const Vector3 scaled = p * worldScaleInverse;
    if (!isFinite(scaled))
        return;
    position = scaled;
    for (Listener* l : listeners)
        l->onPositionChanged(position);
}

void AudioListenerImpl::storeRotation(const QLQuat& q)
{
    const std::optional<QLQuat> unit = unitRotation(q);
    if (!unit)
        return;
    rotation = *unit;
    for (Listener* l : listeners)
        l->onRotationChanged(rotation);
}

void AudioListenerImpl::setRotation(const QLQuat& q)
{
    storeRotation(q);
}

void AudioListenerImpl::setRotationEuler(const Vector3& degrees)
{
    storeRotation(QLQuat::fromEuler(degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians,
                                    degrees.z * kDegreesToRadians));
}

void AudioListenerImpl::setRotation(const Vector3& forward, const Vector3& up)
{
    // The matrix conversion turns NaN into plain numbers, so the vectors are checked here.
    if (!isFinite(forward) || !isFinite(up))
        return;
    if (const std::optional<QLQuat> q = lookRotationOf(forward, up))
        storeRotation(*q);
}

void AudioListenerImpl::setWorldScale(float scale)
{
    if (!isUsableScale(scale))
        return;
    worldScale = scale;
    worldScaleInverse = 1.0f / scale;
    for (Listener* l : listeners)
        l->onWorldScaleChanged(worldScale);
}

float AudioListenerImpl::setSpeedOfSound(float speed)
{
    if (std::isnan(speed))
        return speedOfSoundInverse;
    speedOfSound = std::clamp(speed, 10.0f, 6000.0f);
    speedOfSoundInverse = 1.0f / speedOfSound;
    return speedOfSoundInverse;
}

int AudioListenerImpl::getVersionMajor() const
{
    return kEngineVersionMajor;
}

int AudioListenerImpl::getVersionMinor() const
{
    return kEngineVersionMinor;
}

int AudioListenerImpl::getVersionPatch() const
{
    return kEngineVersionPatch;
}

int AudioListenerImpl::getVersionBuild() const
{
    return kEngineVersionBuild;
}

const char* AudioListenerImpl::getVersionHash() const
{
    return kEngineVersionHash;
}

void AudioListenerImpl::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.push_back(listener);
}

void AudioListenerImpl::removeListener(Listener* listener)
{
    const auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end())
        listeners.erase(it);
}

void AudioListenerImpl::addListener(Spatialiser* spatialiser)
{
    addListener(listenerBase(spatialiser));
}

void AudioListenerImpl::removeListener(Spatialiser* spatialiser)
{
    if (Listener* l = listenerBase(spatialiser))
        removeListener(l);
}

void AudioListenerImpl::addListener(Physics* physics)
{
    addListener(listenerBase(physics));
}

void AudioListenerImpl::removeListener(Physics* physics)
{
    if (Listener* l = listenerBase(physics))
        removeListener(l);
}

} // namespace QLN

QLN::AudioListener* QLN_CreateAudioListener(QLN::CoreError* err, float speedOfSound, float worldScale)
{
    return QLN::detail::guardedCreate<QLN::AudioListener>(
        err, [&] { return new QLN::AudioListenerImpl(speedOfSound, worldScale); });
}

namespace QLN
{

std::unique_ptr<AudioListener> CreateAudioListenerUPtr(CoreError& err, float speedOfSound, float worldScale)
{
    return detail::wrapOwned(QLN_CreateAudioListener(&err, speedOfSound, worldScale));
}

} // namespace QLN
