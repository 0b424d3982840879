#pragma once

#include "video/Matrices.h"

#include <juce_graphics/juce_graphics.h>

namespace QLN
{

/** The camera of a 3D view: a perspective projection and a view from a position and an orientation. The
    matrices change only in update(), which a view calls once per frame before drawing. */
class Camera
{
  public:
    Camera(juce::Point<float> viewportSize, float fovDegrees, float nearPlane, float farPlane);

    void setViewportSize(juce::Point<float> size) { viewportSize = size; }
    juce::Point<float> getViewportSize() const { return viewportSize; }
    void setPosition(const Vec3& p) { position = p; }
    const Vec3& getPosition() const { return position; }
    void setOrientation(const QLQuat& q) { orientation = q; }
    const QLQuat& getOrientation() const { return orientation; }
    void setFov(float degrees) { fovDegrees = degrees; }
    float getFov() const { return fovDegrees; }
    const Mat4& getView() const { return view; }
    const Mat4& getProjection() const { return projection; }

    /** Orientation from Euler angles (x, y, z) in degrees. */
    void setRotationDegrees(const Vec3& degrees);
    /** Turns by Euler angles in degrees: after the current orientation when local, before it otherwise. */
    void rotateDegrees(float x, float y, float z, bool local);
    /** Turns the camera towards the origin, with +y up. */
    void lookAtOrigin();
    /** Recomputes the projection and view matrices. */
    void update();

  private:
    juce::Point<float> viewportSize;
    Mat4 view;
    Mat4 projection;
    QLQuat orientation;
    Vec3 position;
    float fovDegrees;
    float nearPlane;
    float farPlane;
};

} // namespace QLN
