#pragma once

#include "geometry/Vector3.h"
#include "rooms/Wall.h"
#include "source/Reflection.h"

#include <array>

namespace QLN
{

/** Finds the specular reflection paths of order 1 to 3 from a source to a listener via the walls of a room
    (image sources), checks that every path really hits the walls it mirrors on, and lists the surviving
    paths with the products of their wall gains and brightness values.

    The search is depth first: all paths that start on wall 0, then those that start on wall 1, and so on;
    a path never reflects twice in a row on the same wall. Branches are pruned as soon as their gain or
    brightness product falls below 0.0001 or their path is certainly longer than 170 units (the 500 ms of a
    spatialiser's delay line at 340 units per second). Nothing is allocated after construction; the result
    stays valid until the next search. */
class ImageSourceModel
{
  public:
    static constexpr int kMaxReflections = 70;
    static constexpr int kMaxOrder = 3;
    static constexpr int kNodeCapacity = 40;
    static constexpr float kMaxPathLength = 170.0f;
    static constexpr float kMinGain = 0.0001f;
    static constexpr float kMinBrightness = 0.0001f;

    /** Runs a search from source to listener over wallCount walls, with at most `order` reflections per
        path (at least first-order paths are always tried) and at most `count` paths in the result.
        level1 and level2 start the gain and brightness products, so they move the pruning thresholds;
        the listed products are those of the walls alone. */
    void compute(const Vector3& sourcePosition, int order, int count, float level1, float level2,
                 const Vector3& listenerPosition, const Wall* const* walls, int wallCount) noexcept;

    /** The result of the last search and its length. */
    const Reflection* getReflections(int& count) const noexcept
    {
        count = outputCount;
        return output.data();
    }

    /** True when the node pool ran out during the last search. */
    bool isFull() const noexcept { return full; }

  private:
    struct PathNode
    {
        Vector3 position;
        Vector3 reflectionPoint;
        int order = 0;
        int reserved = 0;
        const Wall* wall = nullptr;
        const Wall::Face* face = nullptr;
        const PathNode* parent = nullptr;
        float nearDistance = 0.0f;
        float gain = 0.0f;
        float brightness = 0.0f;
    };

    PathNode* expand(const PathNode& node, const Wall& wall) noexcept;
    /** Returns false when the output is full and the search must end. */
    bool descend(const PathNode& node) noexcept;
    bool validate(PathNode& node) const noexcept;
    bool append(const PathNode& node) noexcept;

    int wallCount = 0;
    int outputCount = 0;
    int nodeCount = 0;
    bool full = false;
    Vector3 listenerPosition;
    Vector3 sourcePosition;
    const Wall* const* walls = nullptr;
    std::array<PathNode, kNodeCapacity> nodes{};
    std::array<Reflection, kMaxReflections> output{};
    int currentMaxOrder = 0;
    int currentMaxCount = 0;
};

} // namespace QLN
