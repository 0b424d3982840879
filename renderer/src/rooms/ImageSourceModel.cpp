#include "rooms/ImageSourceModel.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

void ImageSourceModel::compute(const Vector3& source, int order, int count, float level1, float level2,
                               const Vector3& listener, const Wall* const* wallList, int numWalls) noexcept
{
    outputCount = 0;
    // Written as negations so that levels that are not numbers end the search as well.
    if (!(std::fabs(level1) >= kMinGain) || !(std::fabs(level2) >= kMinBrightness))
        return;

    currentMaxOrder = std::min(kMaxOrder, order);
    currentMaxCount = std::min(kMaxReflections, count);
    walls = wallList;
    wallCount = wallList != nullptr ? std::max(numWalls, 0) : 0;
    listenerPosition = listener;
    sourcePosition = source;

    PathNode& root = nodes[0];
    root = PathNode{};
    root.position = source;
    root.gain = level1;
    root.brightness = level2;
    nodeCount = 1;
    full = false;

    for (int i = 0; i < wallCount; ++i)
    {
        if (walls[i] == nullptr)
            continue;
        nodeCount = 1; // each first wall reuses the pool; a pool that ran out stays full
        PathNode* child = expand(root, *walls[i]);
        if (child == nullptr)
            continue;
        if (validate(*child) && !append(*child))
            break;
        // First-order paths are tried whatever the order; deeper ones only when asked for.
        if (currentMaxOrder > 1 && !descend(*child))
            break;
    }

    for (int i = 0; i < outputCount; ++i)
    {
        output[i].gain /= level1;
        output[i].brightness /= level2;
    }
}

ImageSourceModel::PathNode* ImageSourceModel::expand(const PathNode& node, const Wall& wall) noexcept
{
    // No path via this wall can be shorter than the way to its nearest point and on to the listener.
    const Vector3 q = wall.nearestPoint(node.position);
    const float nearDistance = length(node.position - q);
    if (nearDistance + length(listenerPosition - q) > kMaxPathLength)
        return nullptr;

    const float g = wall.getGain() * node.gain;
    const float b = wall.getBrightness() * node.brightness;
    if (!(g >= kMinGain) || !(b >= kMinBrightness))
        return nullptr;

    const Wall::Face* face = wall.facingFace(node.position);
    if (face == nullptr)
        return nullptr;

    const Vector3& n = face->normal;
    const Vector3 image = node.position + n * (2.0f * dot(n, face->point - node.position));
    if (length(image - listenerPosition) > kMaxPathLength)
        return nullptr;

    if (full)
        return nullptr;
    PathNode& child = nodes[static_cast<std::size_t>(nodeCount++)];
    child = PathNode{};
    child.position = image;
    child.order = node.order + 1;
    child.wall = &wall;
    child.face = face;
    child.parent = &node;
    child.nearDistance = nearDistance;
    child.gain = g;
    child.brightness = b;
    if (nodeCount >= kNodeCapacity)
        full = true;
    return &child;
}

bool ImageSourceModel::descend(const PathNode& node) noexcept
{
    if (full)
        return true;
    for (int i = 0; i < wallCount; ++i)
    {
        const Wall* wall = walls[i];
        if (wall == nullptr || wall->getIndex() == node.wall->getIndex())
            continue;
        PathNode* child = expand(node, *wall);
        if (child == nullptr)
            continue;
        if (validate(*child) && !append(*child))
            return false;
        if (child->order < currentMaxOrder && !full && !descend(*child))
            return false;
    }
    return true;
}

bool ImageSourceModel::validate(PathNode& node) const noexcept
{
    // Walk from the last reflection back to the first: each wall must be hit by the straight line from its
    // image towards the point the path goes on to.
    Vector3 target = listenerPosition;
    for (const PathNode* n = &node; n->parent != nullptr; n = n->parent)
    {
        Vector3 hit;
        if (!n->wall->intersect(n->position, target, *n->face, &hit))
            return false;
        target = hit;
    }
    node.reflectionPoint = target;
    return true;
}

bool ImageSourceModel::append(const PathNode& node) noexcept
{
    if (outputCount >= currentMaxCount)
        return false;
    Reflection& r = output[static_cast<std::size_t>(outputCount++)];
    r.position = node.position;
    r.departure = node.reflectionPoint - sourcePosition;
    r.gain = node.gain;
    r.brightness = node.brightness;
    r.order = node.order;
    return true;
}

} // namespace QLN
