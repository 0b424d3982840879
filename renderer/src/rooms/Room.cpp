#include "rooms/Room.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

struct WallLayout
{
    Vector3 normal;  // outward, in the room's local frame
    Vector3 tangent; // local
    int widthAxis;   // which room dimension is the wall's width (0 x, 1 y, 2 z)
    int heightAxis;
};

constexpr WallLayout kLayout[Room::kNumWalls] = {
    {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 0, 2}, {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 2, 1},
    {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0, 1},  {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 2, 1},
    {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 0, 1}, {{0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0, 2},
};

constexpr float kShortestAxis = 1e-8f;

float component(const Vector3& v, int axis) noexcept
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

/** Clamps to [lo, hi]; a value that is not a number becomes lo. */
float clampValue(float v, float lo, float hi) noexcept
{
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

} // namespace

Room::Room(int roomId) noexcept : id(roomId)
{
    for (int i = 0; i < kNumWalls; ++i)
        walls[static_cast<std::size_t>(i)].setIndex(i);
}

float Room::wallGain(const RoomProperties& p, int wall) noexcept
{
    switch (wall)
    {
    case 0:
        return p.gainPositiveY;
    case 1:
        return p.gainNegativeX;
    case 2:
        return p.gainPositiveZ;
    case 3:
        return p.gainPositiveX;
    case 4:
        return p.gainNegativeZ;
    case 5:
        return p.gainNegativeY;
    default:
        return 0.0f;
    }
}

void Room::applyProperties(const RoomProperties& in, float invWorldScale) noexcept
{
    properties = in;
    RoomProperties& p = properties;
    p.brightness = clampValue(p.brightness, 0.0f, 1.0f);
    p.reflectionScale = clampValue(p.reflectionScale, 0.0f, 2.0f);
    for (float* g : {&p.gainPositiveY, &p.gainNegativeY, &p.gainPositiveX, &p.gainPositiveZ, &p.gainNegativeX,
                     &p.gainNegativeZ})
        *g = clampValue(*g, 0.0f, 1.0f);
    // The world-unit value is kept, so that replacing some properties later does not scale it again.
    p.fadeDistance = std::isnan(p.fadeDistance) ? 0.0f : std::max(p.fadeDistance, 0.0f);
    fadeDistance = p.fadeDistance * invWorldScale;

    for (int i = 0; i < kNumWalls; ++i)
        walls[static_cast<std::size_t>(i)].setMaterial(wallGain(p, i) * p.reflectionScale, p.brightness,
                                                       p.reserved);
}

void Room::setGeometry(const Vector3& pos, const Vector3& axisA, const Vector3& axisB, const Vector3& dims,
                       float invWorldScale) noexcept
{
    position = pos * invWorldScale;
    dimensions = Vector3{std::fabs(dims.x), std::fabs(dims.y), std::fabs(dims.z)} * invWorldScale;
    back = -axisA;
    up = axisB;
    placed = true;

    const Vector3 c = cross(up, back);
    const float len = length(c);
    const Vector3 x = len < kShortestAxis ? Vector3{} : c * (1.0f / len);
    const auto toWorld = [&](const Vector3& v) { return x * v.x + up * v.y + back * v.z; };

    for (int i = 0; i < kNumWalls; ++i)
    {
        const WallLayout& w = kLayout[i];
        const Vector3 half{0.5f * dimensions.x * w.normal.x, 0.5f * dimensions.y * w.normal.y,
                           0.5f * dimensions.z * w.normal.z};
        const Vector3 size{component(dimensions, w.widthAxis), component(dimensions, w.heightAxis),
                           kWallThickness};
        walls[static_cast<std::size_t>(i)].setPlacement(position + toWorld(half), toWorld(w.normal),
                                                        toWorld(w.tangent), size);
    }
}

void Room::buildMatrix() noexcept
{
    // World to room: the rows are the room's axes (x = up x back, not normalised), so a point is projected
    // onto each of them. For the orthonormal frames hosts pass, this is the inverse of the rotation that
    // places the walls.
    const Vector3 x = cross(up, back);
    const Vector3 rows[3] = {x, up, back};
    for (int r = 0; r < 3; ++r)
    {
        matrix[r][0] = rows[r].x;
        matrix[r][1] = rows[r].y;
        matrix[r][2] = rows[r].z;
    }
}

Vector3 Room::roomCoordinates(const Vector3& p) const noexcept
{
    const Vector3 d = p - position;
    return {matrix[0][0] * d.x + matrix[0][1] * d.y + matrix[0][2] * d.z,
            matrix[1][0] * d.x + matrix[1][1] * d.y + matrix[1][2] * d.z,
            matrix[2][0] * d.x + matrix[2][1] * d.y + matrix[2][2] * d.z};
}

bool Room::testPresence(const Vector3& s, const Vector3& l) noexcept
{
    buildMatrix();
    const auto outside = [&](const Vector3& p)
    {
        const Vector3 u = roomCoordinates(p);
        const Vector3 e{std::max(std::fabs(u.x) - dimensions.x, 0.0f),
                        std::max(std::fabs(u.y) - dimensions.y, 0.0f),
                        std::max(std::fabs(u.z) - dimensions.z, 0.0f)};
        return length(e);
    };
    const float r = (outside(s) + outside(l)) / fadeDistance;
    // 0 / 0 (a fade distance of 0 with both inside) or inf / inf would be a presence that is not a number:
    // such a room holds nothing.
    if (!std::isfinite(r) || r > 1.0f)
    {
        presence = 0.0f;
        return false;
    }
    presence = 1.0f - r;
    return true;
}

void Room::getWalls(const Wall* (&out)[kNumWalls]) const noexcept
{
    for (int i = 0; i < kNumWalls; ++i)
        out[i] = &walls[static_cast<std::size_t>(i)];
}

} // namespace QLN
