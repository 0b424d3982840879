#pragma once

#include "engine/TransportControl.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"

namespace QLN
{

/** A source with a place and an orientation in the listener's world (x right, y up, z forward). */
class Object3D : public TransportControl
{
  public:
    virtual EngineError setPosition(const Vector3& position) = 0;
    virtual Vector3 getPosition() = 0;
    /** The rotation whose matrix has the columns up x forward, up and forward. */
    virtual EngineError setRotation(const Vector3& forward, const Vector3& up)
    {
        return setRotation(QLQuat::lookRotation(forward, up));
    }
    virtual EngineError setRotation(const QLQuat& rotation) = 0;
    virtual QLQuat getRotation() = 0;
};

} // namespace QLN
