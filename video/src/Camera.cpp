/*
 * Turns a position, an orientation quaternion and the lens values into projection and view
 * matrices. The rotation methods and lookAtOrigin change only the orientation; the matrices stay
 * as they were until update runs.
 */
#include "video/Camera.h"

namespace QLN
{

namespace
{
Vec3 toRadians(const Vec3& degrees)
{
    return {degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians, degrees.z * kDegreesToRadians};
}
} // namespace

Camera::Camera(juce::Point<float> viewportSize_, float fovDegrees_, float nearPlane_, float farPlane_)
    : viewportSize(viewportSize_), fovDegrees(fovDegrees_), nearPlane(nearPlane_), farPlane(farPlane_)
{
}

void Camera::setRotationDegrees(const Vec3& degrees)
{
    orientation = quatFromEulerRadians(toRadians(degrees));
}

void Camera::rotateDegrees(float x, float y, float z, bool local)
{
    const QLQuat q = quatFromEulerRadians(toRadians({x, y, z}));
    orientation = local ? quatMultiply(orientation, q) : quatMultiply(q, orientation);
}

void Camera::lookAtOrigin()
{
    // A look-at matrix maps world to camera, so the camera's own rotation is the upper 3x3 part of
    // its inverse.
    const Mat4 inverse = mat4Inverse(lookAtMatrix(position, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
    Mat3 rotation;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            rotation.m[c][r] = inverse.m[c][r];
    orientation = quatFromMat3(rotation);
}

void Camera::update()
{
    projection = perspectiveMatrix(fovDegrees * kDegreesToRadians, viewportSize.x / viewportSize.y, nearPlane,
                                   farPlane);
    // The inverse of translation times rotation has its factors in reverse order: points are first
    // moved by minus the position, then turned back.
    view = mat4Multiply(mat4Inverse(mat4FromMat3(quatToMat3(orientation))),
                        mat4Inverse(mat4Translate(Mat4(), position)));
}

} // namespace QLN
