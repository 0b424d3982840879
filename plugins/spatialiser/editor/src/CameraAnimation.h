#pragma once

// The camera moves of the 3D panner: zooms of 30 frames and 90-degree turns about the vertical axis of 60
// frames (a reset turns back at double speed until the camera faces its start direction). The message
// thread requests a move; the render thread advances it by one step per frame.

#include <atomic>

#include "video/Camera.h"

namespace QLN
{
class CameraAnimation
{
  public:
    static constexpr int zoomFrames = 30;
    static constexpr int rotationFrames = 60;
    static constexpr float rotationAngle = 1.5707964f;
    static constexpr float zoomStepLength = 0.33333334f;
    static constexpr float minDistance = 10.0f;
    static constexpr float maxDistance = 100.0f;

    // Message thread. A zoom is refused while a move runs or when the distance is already at its limit.
    bool zoomIn();
    bool zoomOut();
    void requestRotation();
    void requestRotationReset();
    bool isAnimating() const { return animating.load(); }

    // The target distance of the camera from the origin (10 to 100). The render thread sets it when the
    // scene is built (the map size); the zoom requests change it.
    void setCameraDistance(float distance) { cameraDistance.store(distance); }
    float getCameraDistance() const { return cameraDistance.load(); }

    // Render thread, once per frame: the pending steps in order (turn, zoom in, zoom out, reset). Returns
    // true when a zoom step moved the camera (the floor grid follows it).
    bool step(Camera& camera);
    // Render thread: forgets a running move's progress (the context closed).
    void resetProgress() { animationStep = 0; }
    int getAnimationStep() const { return animationStep; }

    // Distance of a point from the origin.
    static float distanceFromOrigin(const Vec3& p);
    // The camera position rotated by `angle` radians about the vertical axis through the origin.
    static Vec3 rotateAboutVertical(const Vec3& p, float angle);

  private:
    void turnStep(Camera& camera, int direction);
    void zoomStep(Camera& camera, int direction);

    std::atomic<bool> rotateRequested{false}, resetRequested{false}, zoomInRequested{false},
        zoomOutRequested{false}, animating{false};
    std::atomic<float> cameraDistance{10.0f};
    // Render thread only.
    int animationStep = 0;
    Vec3 rotationStart;
};
} // namespace QLN
