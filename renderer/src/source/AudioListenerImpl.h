#pragma once

#include "renderer/AudioListener.h"

#include <vector>

namespace QLN
{

class AudioListenerImpl : public AudioListener
{
  public:
    /** Told of every change of the listener, synchronously, in registration order. */
    class Listener
    {
      public:
        /** The new position in engine units. */
        virtual void onPositionChanged(const Vector3& position) = 0;
        virtual void onRotationChanged(const QLQuat& /*rotation*/) {}
        /** The new world scale itself (not its inverse). */
        virtual void onWorldScaleChanged(float /*worldScale*/) {}
        /** Listener-wide panner types; the audio listener itself never sends them. */
        virtual void onPannerTypeChanged(int /*pannerType*/) {}
        virtual void onReflectionPannerTypeChanged(int /*pannerType*/) {}
        virtual ~Listener() = default;
    };

    /** Throws ZeroOrLessException when the speed of sound is not positive or the world scale not positive
        and finite. */
    AudioListenerImpl(float speedOfSound, float worldScale);

    void setPosition(const Vector3& position) override;
    void setRotation(const QLQuat& rotation) override;
    void setRotationEuler(const Vector3& degrees) override;
    void setRotation(const Vector3& forward, const Vector3& up) override;
    void setWorldScale(float worldScale) override;
    float setSpeedOfSound(float speedOfSound) override;
    float getWorldScaleInverse() const override { return worldScaleInverse; }
    float getWorldScale() const override { return worldScale; }
    float getSpeedOfSound() const override { return speedOfSound; }
    float getSpeedOfSoundInverse() const override { return speedOfSoundInverse; }
    Vector3 getPosition() const override { return position; }
    QLQuat getRotation() const override { return rotation; }
    Vector3 getForwardVector() const override { return rotation.forward(); }
    Vector3 getUpVector() const override { return rotation.up(); }
    int getVersionMajor() const override;
    int getVersionMinor() const override;
    int getVersionPatch() const override;
    int getVersionBuild() const override;
    const char* getVersionHash() const override;
    void addListener(Spatialiser* spatialiser) override;
    void removeListener(Spatialiser* spatialiser) override;
    void addListener(Physics* physics) override;
    void removeListener(Physics* physics) override;

    /** Registers a notification target directly (null is ignored). */
    void addListener(Listener* listener);
    /** Removes the first entry equal to listener, keeping the order of the rest. */
    void removeListener(Listener* listener);

    int getNumListeners() const noexcept { return static_cast<int>(listeners.size()); }

  private:
    void storeRotation(const QLQuat& q);

    float worldScale;
    float worldScaleInverse;
    float speedOfSound;
    float speedOfSoundInverse;
    Vector3 position;
    QLQuat rotation;
    std::vector<Listener*> listeners;
};

} // namespace QLN
