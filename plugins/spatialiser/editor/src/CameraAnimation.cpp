/*
 * Moves the camera in small steps, one per rendered frame. A request raises its own flag together
 * with the shared animating flag, and step() advances whatever is flagged until the last frame
 * clears both. Turns and zooms count frames in the same animationStep, which is why a new request
 * is refused while a move runs.
 */
#include "CameraAnimation.h"

#include <cmath>

namespace QLN
{
float CameraAnimation::distanceFromOrigin(const Vec3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool CameraAnimation::zoomIn()
{
    const float d = cameraDistance.load();
    if (animating.load() || std::abs(d - minDistance) < 1e-6f)
        return false;
    zoomInRequested = true;
    cameraDistance = std::max(d - 10.0f, minDistance);
    animating = true;
    return true;
}

bool CameraAnimation::zoomOut()
{
    const float d = cameraDistance.load();
    if (animating.load() || std::abs(d - maxDistance) < 1e-6f)
        return false;
    zoomOutRequested = true;
    cameraDistance = std::min(d + 10.0f, maxDistance);
    animating = true;
    return true;
}

void CameraAnimation::requestRotation()
{
    bool expected = false;
    // The exchange tests and claims the flag in one operation. A request that arrives during
    // another move is dropped, not queued.
    if (animating.compare_exchange_strong(expected, true))
        rotateRequested = true;
}

void CameraAnimation::requestRotationReset()
{
    bool expected = false;
    if (animating.compare_exchange_strong(expected, true))
        resetRequested = true;
}

Vec3 CameraAnimation::rotateAboutVertical(const Vec3& p, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // The height is kept. For example, (0, 0, 10) turned by +90 degrees goes to (10, 0, 0).
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

bool CameraAnimation::step(Camera& camera)
{
    bool zoomed = false;
    if (rotateRequested)
        turnStep(camera, 1);
    if (zoomInRequested)
    {
        zoomStep(camera, -1);
        zoomed = true;
    }
    if (zoomOutRequested)
    {
        zoomStep(camera, 1);
        zoomed = true;
    }
    if (resetRequested)
        turnStep(camera, -1);
    return zoomed;
}

void CameraAnimation::turnStep(Camera& camera, int direction)
{
    // Every frame is computed from this starting point and not from the previous frame, so
    // rounding errors do not add up during a turn.
    if (animationStep == 0)
        rotationStart = camera.getPosition();
    // A reset counts in twos and needs 30 frames instead of 60. At count 30 either kind is
    // halfway, at 45 degrees.
    animationStep += resetRequested ? 2 : 1;
    const float angle = (float)animationStep * ((float)direction * rotationAngle) / (float)rotationFrames;
    const Vec3 current = rotateAboutVertical(rotationStart, angle);
    camera.setPosition(current);
    camera.lookAtOrigin();
    if (animationStep < rotationFrames)
        return;
    Vec3 final = rotateAboutVertical(rotationStart, (float)direction * rotationAngle);
    // The cosine of the float quarter turn is not exactly zero; at distance 10 it leaves about
    // 4e-7. Such remainders are set to zero so the next turn does not start from them.
    if (std::abs(current.x) < 1e-6f)
        final.x = 0.0f;
    if (std::abs(current.y) < 1e-6f)
        final.y = 0.0f;
    if (std::abs(current.z) < 1e-6f)
        final.z = 0.0f;
    camera.setPosition(final);
    animationStep = 0;
    if (direction == 1)
        rotateRequested = false;
    if (resetRequested && std::abs(camera.getOrientation().y) < 1e-6f)
        resetRequested = false;
    // A reset that is not home yet keeps the move running: the next frame starts another turn back.
    if (!resetRequested)
        animating = false;
}

void CameraAnimation::zoomStep(Camera& camera, int direction)
{
    const Vec3 p = camera.getPosition();
    const float d = distanceFromOrigin(p);
    // At the origin there is no direction to move in. The zero vector avoids a division by zero,
    // and the frames still count, so the move ends normally.
    const Vec3 unit = d < 1e-8f ? Vec3{} : Vec3{p.x / d, p.y / d, p.z / d};
    // Thirty steps of one third add up to 10 units, the amount by which a zoom request changes the
    // target distance before limiting it.
    const float move = zoomStepLength * (float)direction;
    camera.setPosition({p.x + unit.x * move, p.y + unit.y * move, p.z + unit.z * move});
    if (++animationStep < zoomFrames)
        return;
    (direction < 0 ? zoomInRequested : zoomOutRequested) = false;
    animationStep = 0;
    animating = false;
}
} // namespace QLN
