/*
 * Turns a centre, two directions and a size into an oriented box with two opposite faces, and
 * answers nearest-point, facing and segment-crossing queries on it. setPlacement() derives
 * everything those queries read, so it has to come first. The material is stored separately and
 * affects none of them.
 */
#include "rooms/Wall.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

constexpr float kMinPlaneSize = 0.1f;
constexpr float kShortestAxis = 1e-8f;

Vector3 absolute(const Vector3& v) noexcept
{
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

} // namespace

void Wall::setMaterial(float g, float b, float t) noexcept
{
    gain = g;
    brightness = b;
    third = t;
}

void Wall::setPlacement(const Vector3& c, const Vector3& n, const Vector3& t, const Vector3& s) noexcept
{
    centre = c;
    normal = n;
    tangent = t;
    size = absolute(s);
    halfSize = size * 0.5f;

    const Vector3 txn = cross(tangent, normal);
    const float len = length(txn);
    // Parallel or zero directions give a zero axis instead of a division by almost nothing.
    axis = len < kShortestAxis ? Vector3{} : txn * (1.0f / len);

    const bool plane = size.z < kMinPlaneSize && size.x >= kMinPlaneSize && size.y >= kMinPlaneSize;
    kind = plane ? Kind::Plane : Kind::Degenerate;
    faces[0] = {normal, centre};
    faces[1] = {-normal, centre};
}

Vector3 Wall::nearestPoint(const Vector3& p) const noexcept
{
    // The offset is split along the three box directions, each part is limited to half the size,
    // and the point is rebuilt from them.
    const Vector3 d = p - centre;
    const float u = std::clamp(dot(d, axis), -halfSize.x, halfSize.x);
    const float v = std::clamp(dot(d, tangent), -halfSize.y, halfSize.y);
    const float w = std::clamp(dot(d, normal), -halfSize.z, halfSize.z);
    return centre + axis * u + tangent * v + normal * w;
}

const Wall::Face* Wall::facingFace(const Vector3& p) const noexcept
{
    if (kind != Kind::Plane)
        return nullptr;
    for (const Face& f : faces)
        if (dot(f.normal, p - f.point) > 0.0f)
            return &f;
    return nullptr;
}

bool Wall::intersect(const Vector3& from, const Vector3& to, const Face& face, Vector3* hit) const noexcept
{
    // A segment stopping just short still hits: ending 0.995 of the way to the plane, it reaches
    // 1.005 after lengthening.
    const Vector3 d = (to - from) * kLengthen;
    const float nd = dot(face.normal, d);
    // The negated comparisons, here and below, also reject values that are not numbers.
    if (!(std::fabs(nd) >= kParallel))
        return false;
    const float t = dot(face.normal, face.point - from) / nd;
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    const Vector3 x = from + d * t;
    const Vector3 r = x - centre;
    if (!(std::fabs(dot(r, axis)) < halfSize.x + kHitTolerance &&
          std::fabs(dot(r, tangent)) < halfSize.y + kHitTolerance &&
          std::fabs(dot(r, normal)) < halfSize.z + kHitTolerance))
        return false;
    *hit = x + face.normal * kHitTolerance;
    return true;
}

} // namespace QLN
