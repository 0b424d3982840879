#pragma once

#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"

#include <memory>

namespace QLN
{

class Spatialiser;
class Physics;

/** The one listener of a scene: position, orientation, world scale and speed of sound, and the engine's
    version numbers. Spatialisers and the physics object register with it and are told synchronously of
    every change of position, orientation and world scale.

    Positions given to the listener are in world units and stored divided by the world scale (engine
    units). Nothing is locked: registration, setters and the spatialisers' processing must not overlap. */
class AudioListener
{
  public:
    virtual ~AudioListener() = default;

    /** Stores position / worldScale and notifies it. A position that is not finite is ignored. */
    virtual void setPosition(const Vector3& position) = 0;
    /** Stores and notifies the rotation at unit length. A zero or non-finite rotation is ignored. */
    virtual void setRotation(const QLQuat& rotation) = 0;
    /** Degrees: x pitch, y yaw, z roll. */
    virtual void setRotationEuler(const Vector3& degrees) = 0;
    /** The look rotation of a forward and an up vector, used as given; stored at unit length. */
    virtual void setRotation(const Vector3& forward, const Vector3& up) = 0;
    /** Stores the scale and notifies it; values that are not positive and finite are ignored. Stored
        positions are not rescaled. */
    virtual void setWorldScale(float worldScale) = 0;
    /** Clamps to [10, 6000] metres per second, stores it and returns its inverse. Not notified. */
    virtual float setSpeedOfSound(float speedOfSound) = 0;
    virtual float getWorldScaleInverse() const = 0;
    virtual float getWorldScale() const = 0;
    virtual float getSpeedOfSound() const = 0;
    virtual float getSpeedOfSoundInverse() const = 0;
    /** Engine units. */
    virtual Vector3 getPosition() const = 0;
    virtual QLQuat getRotation() const = 0;
    virtual Vector3 getForwardVector() const = 0;
    virtual Vector3 getUpVector() const = 0;
    virtual int getVersionMajor() const = 0;
    virtual int getVersionMinor() const = 0;
    virtual int getVersionPatch() const = 0;
    virtual int getVersionBuild() const = 0;
    /** The source revision the engine was built from: twelve lower-case hex digits and "+". */
    virtual const char* getVersionHash() const = 0;
    /** Registers a spatialiser for notifications (not owned; duplicates are called once per entry). */
    virtual void addListener(Spatialiser* spatialiser) = 0;
    /** Removes the first registration of the spatialiser; nothing when it is not registered. */
    virtual void removeListener(Spatialiser* spatialiser) = 0;
    virtual void addListener(Physics* physics) = 0;
    virtual void removeListener(Physics* physics) = 0;
};

} // namespace QLN

/** Builds the listener. The speed of sound is stored as given (not clamped) but must be positive, the world
    scale positive and finite; otherwise *err becomes -11 and null is returned. Stores 0 in *err on
    success. */
OMBRA_C_EXPORT QLN::AudioListener* QLN_CreateAudioListener(QLN::CoreError* err, float speedOfSound,
                                                           float worldScale);

namespace QLN
{

/** QLN_CreateAudioListener with an owning pointer: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AudioListener> CreateAudioListenerUPtr(CoreError& err, float speedOfSound,
                                                                    float worldScale);

} // namespace QLN
