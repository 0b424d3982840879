#pragma once

#include "core/VectorLanes.h"
#include "rooms/ImageSourceBatch.h"

#include <algorithm>
#include <cmath>

// The batched image-source search, written once over the lane types of core/VectorLanes.h. Each lane follows
// ImageSourceModel's search for its source step by step: the same operations in the same order (so the
// same roundings), the same pruning, node pool and output cap, and the same order of the list. The
// lanes share the walk over the tree of wall sequences; a lane takes part in a node only where the
// scalar search would have created that node. Internal linkage, as VectorLanes.h.
namespace QLN::batch
{
namespace
{

template <class S> struct Vec3
{
    typename S::Vec x, y, z;
};

template <class S> class BatchSearch
{
    using Vec = typename S::Vec;
    using V3 = Vec3<S>;

  public:
    /** Walls beyond this many take no part (a room has six). */
    static constexpr int kMaxWalls = 6;
    static constexpr float kPathSquared = ImageSourceModel::kMaxPathLength * ImageSourceModel::kMaxPathLength;
    static constexpr float kHalfPathSquared = kPathSquared * 0.25f;
    static_assert(kPathSquared == 28900.0f && kHalfPathSquared == 7225.0f, "exact squares of 170 and 85");

    explicit BatchSearch(const Io& in) noexcept : io(in) {}

    void run() noexcept
    {
        const int numLanes = std::clamp(io.numSearches, 0, S::count);
        wallCount = io.walls != nullptr ? std::clamp(io.wallCount, 0, kMaxWalls) : 0;

        float x[S::count] = {}, y[S::count] = {}, z[S::count] = {}, g[S::count] = {}, b[S::count] = {},
              order[S::count] = {};
        int liveBits = 0;
        for (int l = 0; l < numLanes; ++l)
        {
            const ImageSourceBatch::Search& s = io.searches[l];
            io.counts[l] = 0;
            maxCount[l] = std::min(ImageSourceModel::kMaxReflections, s.count);
            source[l] = s.source;
            x[l] = s.source.x;
            y[l] = s.source.y;
            z[l] = s.source.z;
            g[l] = s.level1;
            b[l] = s.level2;
            order[l] = static_cast<float>(std::min(ImageSourceModel::kMaxOrder, s.order));
            // Written as negations so that levels that are not numbers end the search as well.
            if (std::fabs(s.level1) >= ImageSourceModel::kMinGain &&
                std::fabs(s.level2) >= ImageSourceModel::kMinBrightness)
                liveBits |= 1 << l;
        }
        setLive(liveBits);
        maxOrder = S::load(order);
        full = S::none();
        Level& root = levels[0];
        root.position = {S::load(x), S::load(y), S::load(z)};
        root.gain = S::load(g);
        root.brightness = S::load(b);
        root.negative = S::none();
        root.wall = -1;

        for (int i = 0; i < wallCount; ++i)
            prepareWall(i);

        for (int i = 0; i < wallCount && live != 0; ++i)
        {
            if (io.walls[i] == nullptr)
                continue;
            nodeCount = S::broadcast(1.0f); // each first wall reuses the pool; a pool that ran out stays full
            const Vec child = expand(0, i, liveLanes, levels[1]);
            if (S::bits(child) == 0)
                continue;
            appendValid(1, child);
            // First-order paths are tried whatever the order; deeper ones only when asked for.
            const Vec deeper = S::both(S::both(child, liveLanes), S::gt(maxOrder, S::broadcast(1.0f)));
            if (S::bits(deeper) != 0)
                descend(1, deeper);
        }

        for (int l = 0; l < numLanes; ++l)
        {
            const ImageSourceBatch::Search& s = io.searches[l];
            Reflection* out = io.outputs[l];
            for (int k = 0; k < io.counts[l]; ++k)
            {
                out[k].gain /= s.level1;
                out[k].brightness /= s.level2;
            }
        }
    }

  private:
    /** One image source per lane at a depth of the walk: the node of the scalar search there. */
    struct Level
    {
        V3 position;
        Vec gain;
        Vec brightness;
        Vec negative; // lanes mirrored on face 1 (the opposite normal)
        int wall;     // position in the wall list; -1 for the root
    };

    /** A wall's values, each in all lanes. */
    struct WallLanes
    {
        V3 centre, normal, opposite, tangent, axis;
        Vec half[3];     // half width, height, thickness
        Vec lower[3];    // their negations
        Vec enlarged[3]; // half sizes plus the hit tolerance
        Vec gain, brightness;
        bool plane = false;
        int index = -1;
    };

    static V3 broadcast(const Vector3& v) noexcept
    {
        return {S::broadcast(v.x), S::broadcast(v.y), S::broadcast(v.z)};
    }
    static V3 sub(const V3& a, const V3& b) noexcept
    {
        return {S::sub(a.x, b.x), S::sub(a.y, b.y), S::sub(a.z, b.z)};
    }
    static V3 add(const V3& a, const V3& b) noexcept
    {
        return {S::add(a.x, b.x), S::add(a.y, b.y), S::add(a.z, b.z)};
    }
    static V3 scale(const V3& a, Vec s) noexcept { return {S::mul(a.x, s), S::mul(a.y, s), S::mul(a.z, s)}; }
    static Vec dot(const V3& a, const V3& b) noexcept
    {
        return S::add(S::add(S::mul(a.x, b.x), S::mul(a.y, b.y)), S::mul(a.z, b.z));
    }
    /** The squared length as length() forms it before the root. */
    static Vec dot2(const V3& a) noexcept { return dot(a, a); }
    static V3 select(Vec mask, const V3& a, const V3& b) noexcept
    {
        return {S::select(mask, a.x, b.x), S::select(mask, a.y, b.y), S::select(mask, a.z, b.z)};
    }
    /** std::clamp(v, lo, hi), a value that is not a number included. */
    static Vec clamp(Vec v, Vec lo, Vec hi) noexcept
    {
        return S::select(S::lt(v, lo), lo, S::select(S::lt(hi, v), hi, v));
    }

    void setLive(int bits) noexcept
    {
        live = bits;
        liveLanes = S::none();
        for (int l = 0; l < S::count; ++l)
            if ((bits & (1 << l)) != 0)
                liveLanes = S::either(liveLanes, laneMask(l));
    }

    static Vec laneMask(int l) noexcept { return S::without(S::first(l + 1), S::first(l)); }

    void prepareWall(int i) noexcept
    {
        WallLanes& w = wallLanes[i];
        const Wall* wall = io.walls[i];
        if (wall == nullptr)
            return;
        w.plane = wall->getKind() == Wall::Kind::Plane;
        w.index = wall->getIndex();
        w.centre = broadcast(wall->getCentre());
        w.normal = broadcast(wall->getFace(0).normal);
        w.opposite = broadcast(wall->getFace(1).normal);
        w.tangent = broadcast(wall->getTangent());
        w.axis = broadcast(wall->getAxis());
        const Vector3& size = wall->getSize();
        const float half[3] = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
        for (int k = 0; k < 3; ++k)
        {
            w.half[k] = S::broadcast(half[k]);
            w.lower[k] = S::broadcast(-half[k]);
            w.enlarged[k] = S::broadcast(half[k] + Wall::kHitTolerance);
        }
        w.gain = S::broadcast(wall->getGain());
        w.brightness = S::broadcast(wall->getBrightness());
    }

    /** Mirrors the image sources at `depth` on wall i in the lanes of active; the children go to next (the
        next depth's node). Returns the lanes that got a child. */
    Vec expand(int depth, int i, Vec active, Level& next) noexcept
    {
        const WallLanes& w = wallLanes[i];
        // A wall that is not a plane has no facing face: no children.
        if (!w.plane)
            return S::none();
        const Level& node = levels[depth];
        const V3& p = node.position;

        // No path via this wall can be shorter than the way to its nearest point and on to the listener.
        const V3 d = sub(p, w.centre);
        const Vec u = clamp(dot(d, w.axis), w.lower[0], w.half[0]);
        const Vec v = clamp(dot(d, w.tangent), w.lower[1], w.half[1]);
        const Vec t = clamp(dot(d, w.normal), w.lower[2], w.half[2]);
        const V3 q = add(add(add(w.centre, scale(w.axis, u)), scale(w.tangent, v)), scale(w.normal, t));
        const Vec maxLength = S::broadcast(ImageSourceModel::kMaxPathLength);
        // Where both squared lengths are at most 85^2, both roots are at most 85 (the root is rounded
        // correctly, so it keeps the order) and their sum cannot exceed 170: the roots are needed only
        // when some lane may be longer.
        const Vec toWall = dot2(sub(p, q));
        const Vec toListener = dot2(sub(listener, q));
        const Vec halfSquared = S::broadcast(kHalfPathSquared);
        Vec pass = active;
        if (S::bits(
                S::without(active, S::both(S::le(toWall, halfSquared), S::le(toListener, halfSquared)))) != 0)
            pass = S::without(active, S::gt(S::add(S::sqrt(toWall), S::sqrt(toListener)), maxLength));

        const Vec g = S::mul(w.gain, node.gain);
        const Vec b = S::mul(w.brightness, node.brightness);
        pass = S::both(pass, S::both(S::ge(g, S::broadcast(ImageSourceModel::kMinGain)),
                                     S::ge(b, S::broadcast(ImageSourceModel::kMinBrightness))));

        // The first face the point lies in front of: face 0, else face 1; a point on the plane has none.
        const Vec zero = S::none();
        const Vec front = S::gt(dot(w.normal, d), zero);
        const Vec back = S::gt(dot(w.opposite, d), zero);
        pass = S::both(pass, S::either(front, back));
        const V3 n = select(front, w.normal, w.opposite);

        const Vec k = S::mul(S::broadcast(2.0f), dot(n, sub(w.centre, p)));
        const V3 image = add(p, scale(n, k));
        // The same for the image: a squared length of at most 170^2 has a root of at most 170.
        const Vec imageSquared = dot2(sub(image, listener));
        if (S::bits(S::without(pass, S::le(imageSquared, S::broadcast(kPathSquared)))) != 0)
            pass = S::without(pass, S::gt(S::sqrt(imageSquared), maxLength));

        const Vec child = S::without(pass, full);
        nodeCount = S::add(nodeCount, S::select(child, S::broadcast(1.0f), zero));
        full = S::either(full, S::both(child, S::ge(nodeCount, S::broadcast(static_cast<float>(
                                                                   ImageSourceModel::kNodeCapacity)))));

        next.position = image;
        next.gain = g;
        next.brightness = b;
        next.negative = S::without(child, front);
        next.wall = i;
        return child;
    }

    /** For m siblings at `depth` (leaves[s], below the nodes of levels[1 .. depth - 1]), the lanes of
        lanes[s] whose paths hit every wall they mirror on, and the first reflection point of each path. The
        siblings' walks run side by side: each is a chain of dependent steps, so together they keep the
        processor busy. Every lane of every sibling takes the steps it would take alone. */
    void validate(int depth, const Level* leaves, const Vec* lanes, int m, Vec* ok,
                  V3* reflectionPoint) const noexcept
    {
        // Walk from the last reflection back to the first: each wall must be hit by the straight line from
        // its image towards the point the path goes on to.
        const Vec lengthen = S::broadcast(Wall::kLengthen);
        const Vec parallel = S::broadcast(Wall::kParallel);
        const Vec zero = S::none();
        const Vec one = S::broadcast(1.0f);
        const Vec tolerance = S::broadcast(Wall::kHitTolerance);
        int walking = 0; // siblings with lanes left
        for (int j = 0; j < m; ++j)
        {
            ok[j] = lanes[j];
            reflectionPoint[j] = listener;
            if (S::bits(ok[j]) != 0)
                walking |= 1 << j;
        }
        for (int k = depth; k >= 1 && walking != 0; --k)
            for (int j = 0; j < m; ++j)
            {
                if ((walking & (1 << j)) == 0)
                    continue;
                const Level& node = k == depth ? leaves[j] : levels[k];
                const WallLanes& w = wallLanes[node.wall];
                const V3 n = select(node.negative, w.opposite, w.normal);
                const V3& from = node.position;
                V3& target = reflectionPoint[j];
                Vec pass = ok[j];
                const V3 d = scale(sub(target, from), lengthen);
                const Vec nd = dot(n, d);
                pass = S::both(pass, S::ge(S::abs(nd), parallel));
                const Vec t = S::div(dot(n, sub(w.centre, from)), nd);
                pass = S::both(pass, S::both(S::ge(t, zero), S::le(t, one)));
                const V3 x = add(from, scale(d, t));
                const V3 r = sub(x, w.centre);
                pass = S::both(pass, S::lt(S::abs(dot(r, w.axis)), w.enlarged[0]));
                pass = S::both(pass, S::lt(S::abs(dot(r, w.tangent)), w.enlarged[1]));
                pass = S::both(pass, S::lt(S::abs(dot(r, w.normal)), w.enlarged[2]));
                ok[j] = pass;
                if (S::bits(pass) == 0)
                    walking &= ~(1 << j);
                else
                    target = add(x, scale(n, tolerance));
            }
    }

    /** Validates the children at `depth` and lists the valid ones; a lane whose list is full ends its
        search there. */
    void appendValid(int depth, Vec children) noexcept
    {
        Vec ok;
        V3 point;
        validate(depth, &levels[depth], &children, 1, &ok, &point);
        append(levels[depth], depth, ok, point);
    }

    /** Lists node in the valid lanes that are still searching. */
    void append(const Level& node, int depth, Vec valid, const V3& point) noexcept
    {
        const int bits = S::bits(valid) & live;
        if (bits == 0)
            return;
        float px[S::count], py[S::count], pz[S::count], rx[S::count], ry[S::count], rz[S::count], g[S::count],
            b[S::count];
        S::store(px, node.position.x);
        S::store(py, node.position.y);
        S::store(pz, node.position.z);
        S::store(rx, point.x);
        S::store(ry, point.y);
        S::store(rz, point.z);
        S::store(g, node.gain);
        S::store(b, node.brightness);
        int stopped = 0;
        for (int l = 0; l < S::count; ++l)
        {
            if ((bits & (1 << l)) == 0)
                continue;
            int& count = io.counts[l];
            if (count >= maxCount[l])
            {
                stopped |= 1 << l;
                continue;
            }
            Reflection& r = io.outputs[l][count++];
            r.position = {px[l], py[l], pz[l]};
            r.departure = Vector3{rx[l], ry[l], rz[l]} - source[l];
            r.gain = g[l];
            r.brightness = b[l];
            r.order = depth;
        }
        if (stopped != 0)
            setLive(live & ~stopped);
    }

    /** The children of the nodes at `depth` in the lanes of nodes, on every wall but the last one. */
    void descend(int depth, Vec nodes) noexcept
    {
        // The orders are at most kMaxOrder, so this never ends a walk; it bounds the levels for the compiler.
        if (depth < 1 || depth >= ImageSourceModel::kMaxOrder)
            return;
        nodes = S::without(nodes, full);
        const int last = wallLanes[levels[depth].wall].index;
        const Vec deeperOrder = S::lt(S::broadcast(static_cast<float>(depth + 1)), maxOrder);
        if (S::bits(S::both(nodes, deeperOrder)) == 0)
        {
            descendToLeaves(depth, nodes, last);
            return;
        }
        for (int i = 0; i < wallCount; ++i)
        {
            if (io.walls[i] == nullptr || wallLanes[i].index == last)
                continue;
            const Vec active = S::both(nodes, liveLanes);
            if (S::bits(active) == 0)
                return;
            const Vec child = expand(depth, i, active, levels[depth + 1]);
            if (S::bits(child) == 0)
                continue;
            appendValid(depth + 1, child);
            const Vec deeper = S::without(S::both(S::both(child, liveLanes), deeperOrder), full);
            if (S::bits(deeper) != 0)
                descend(depth + 1, deeper);
        }
    }

    /** descend() where no child goes deeper: every child first, then their validations side by side, then
        the lists in the same order. A lane whose list fills up on the way takes part in the later siblings'
        expansion and validation but lists none of them; its search is over either way, so every list is
        the one descend() makes child by child. */
    void descendToLeaves(int depth, Vec nodes, int last) noexcept
    {
        int m = 0;
        const Vec active = S::both(nodes, liveLanes);
        if (S::bits(active) == 0)
            return;
        for (int i = 0; i < wallCount; ++i)
        {
            if (io.walls[i] == nullptr || wallLanes[i].index == last)
                continue;
            const Vec child = expand(depth, i, active, leaves[m]);
            if (S::bits(child) == 0)
                continue;
            children[m++] = child;
        }
        Vec valid[kMaxWalls];
        V3 points[kMaxWalls];
        validate(depth + 1, leaves, children, m, valid, points);
        for (int j = 0; j < m; ++j)
            append(leaves[j], depth + 1, valid[j], points[j]);
    }

    const Io& io;
    V3 listener = broadcast(io.listener);
    int wallCount = 0;
    int live = 0;
    Vec liveLanes = S::none();
    Vec maxOrder = S::none();
    Vec full = S::none();
    Vec nodeCount = S::none();
    int maxCount[S::count] = {};
    Vector3 source[S::count];
    Level levels[ImageSourceModel::kMaxOrder + 1];
    // descendToLeaves()'s siblings and their lanes.
    Level leaves[kMaxWalls];
    Vec children[kMaxWalls];
    WallLanes wallLanes[kMaxWalls];
};

} // namespace
} // namespace QLN::batch
