#include "rooms/ImageSourceModel.h"
#include "rooms/Room.h"
#include "rooms/Wall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

using namespace QLN;

namespace
{

struct V
{
    double x = 0.0, y = 0.0, z = 0.0;
};

V operator+(V a, V b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V operator-(V a, V b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V operator*(V a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double norm(V a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
V toV(const Vector3& v)
{
    return {v.x, v.y, v.z};
}
Vector3 toF(V v)
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
double at(V v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
V withAxis(V v, int axis, double value)
{
    (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
    return v;
}

/** A box room described independently of the code under test: centre, three orthonormal axes (x across,
    y up, z towards the back, x = y cross z) and its dimensions. Local coordinates run from -d/2 to d/2. */
struct Box
{
    V centre;
    V axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    V dims;

    V toWorld(V local) const { return centre + axes[0] * local.x + axes[1] * local.y + axes[2] * local.z; }
};

/** Gains of the six walls by local axis and side; the wall indices follow the room's table. */
struct Gains
{
    double plus[3] = {1, 1, 1};
    double minus[3] = {1, 1, 1};
};

RoomProperties propertiesFor(const Gains& g, float brightness)
{
    RoomProperties p;
    p.brightness = brightness;
    p.reflectionScale = 1.0f;
    p.gainPositiveX = static_cast<float>(g.plus[0]);
    p.gainNegativeX = static_cast<float>(g.minus[0]);
    p.gainPositiveY = static_cast<float>(g.plus[1]);
    p.gainNegativeY = static_cast<float>(g.minus[1]);
    p.gainPositiveZ = static_cast<float>(g.plus[2]);
    p.gainNegativeZ = static_cast<float>(g.minus[2]);
    p.fadeDistance = 1.0f;
    return p;
}

Room makeRoom(const Box& box, const Gains& gains = {}, float brightness = 1.0f)
{
    Room room(1);
    // The host passes the front direction (minus the back axis) and the up axis.
    room.setGeometry(toF(box.centre), toF(box.axes[2] * -1.0), toF(box.axes[1]), toF(box.dims), 1.0f);
    room.applyProperties(propertiesFor(gains, brightness), 1.0f);
    return room;
}

struct Result
{
    std::vector<Reflection> list;
};

Result search(const Room& room, V source, V listener, int order, int count = 70, float level1 = 1.0f,
              float level2 = 1.0f)
{
    const Wall* walls[Room::kNumWalls];
    room.getWalls(walls);
    ImageSourceModel model;
    model.compute(toF(source), order, count, level1, level2, toF(listener), walls, Room::kNumWalls);
    int n = -1;
    const Reflection* r = model.getReflections(n);
    return {std::vector<Reflection>(r, r + n)};
}

/** One image source of a shoebox: the lattice cell (nx, ny, nz); a coordinate c maps to n d + (-1)^n c.
    The path reflects |nx| + |ny| + |nz| times, alternating between the two walls of each axis, starting
    with the + wall when n > 0. */
struct Expected
{
    int n[3];
    V position;  // world
    V departure; // from the source to the first reflection point
    int order;
    double gain;
    /** The path passes within 5 mm of an edge of the room. The search accepts wall hits 1 mm beyond a
        wall's edge, so such a path may be found over both walls of the edge: the comparison avoids them. */
    bool grazing;
};

double imageCoordinate(int n, double d, double c)
{
    return n * d + ((n % 2 == 0) ? c : -c);
}

double foldCoordinate(int n, double d, double c)
{
    return ((n % 2 == 0) ? 1.0 : -1.0) * (c - n * d);
}

std::vector<Expected> latticeImages(const Box& box, V sourceLocal, V listenerLocal, int maxOrder,
                                    const Gains& g)
{
    std::vector<Expected> out;
    for (int nx = -maxOrder; nx <= maxOrder; ++nx)
        for (int ny = -maxOrder; ny <= maxOrder; ++ny)
            for (int nz = -maxOrder; nz <= maxOrder; ++nz)
            {
                const int order = std::abs(nx) + std::abs(ny) + std::abs(nz);
                if (order == 0 || order > maxOrder)
                    continue;
                Expected e{{nx, ny, nz}, {}, {}, order, 1.0, false};
                V image;
                for (int k = 0; k < 3; ++k)
                    image = withAxis(image, k, imageCoordinate(e.n[k], at(box.dims, k), at(sourceLocal, k)));
                e.position = box.toWorld(image);
                for (int k = 0; k < 3; ++k)
                {
                    const int n = e.n[k];
                    const int first = (std::abs(n) + 1) / 2, second = std::abs(n) / 2;
                    e.gain *= n > 0 ? std::pow(g.plus[k], first) * std::pow(g.minus[k], second)
                                    : std::pow(g.minus[k], first) * std::pow(g.plus[k], second);
                }
                // The first reflection point: where the straight line from the image to the listener leaves
                // the image's cell, folded back into the room.
                double tExit = 1.0;
                for (int k = 0; k < 3; ++k)
                {
                    if (e.n[k] == 0)
                        continue;
                    const double d = at(box.dims, k), from = at(image, k), to = at(listenerLocal, k);
                    const double boundary = e.n[k] * d + (e.n[k] > 0 ? -d / 2 : d / 2);
                    tExit = std::min(tExit, (boundary - from) / (to - from));
                }
                const V exit = image + (listenerLocal - image) * tExit;
                V folded;
                for (int k = 0; k < 3; ++k)
                    folded = withAxis(folded, k, foldCoordinate(e.n[k], at(box.dims, k), at(exit, k)));
                e.departure = box.toWorld(folded) - box.toWorld(sourceLocal);

                // Where the line from the image to the listener crosses the cell boundaries (j + 1/2) d.
                std::vector<std::pair<double, int>> crossings;
                for (int k = 0; k < 3; ++k)
                {
                    const double d = at(box.dims, k), from = at(image, k), to = at(listenerLocal, k);
                    for (int j = -maxOrder - 1; j <= maxOrder; ++j)
                    {
                        const double t = ((j + 0.5) * d - from) / (to - from);
                        if (t > 0.0 && t < 1.0)
                            crossings.push_back({t, k});
                    }
                }
                std::sort(crossings.begin(), crossings.end());
                const double pathLength = norm(listenerLocal - image);
                for (std::size_t i = 1; i < crossings.size(); ++i)
                    if (crossings[i].second != crossings[i - 1].second &&
                        (crossings[i].first - crossings[i - 1].first) * pathLength < 0.005)
                        e.grazing = true;
                out.push_back(e);
            }
    return out;
}

/** Random orthonormal right-handed axes from a random unit quaternion. */
void randomAxes(std::mt19937& rng, V (&axes)[3])
{
    std::normal_distribution<double> n;
    double q[4];
    double len = 0.0;
    do
    {
        len = 0.0;
        for (double& c : q)
        {
            c = n(rng);
            len += c * c;
        }
    } while (len < 1e-6);
    len = std::sqrt(len);
    const double x = q[0] / len, y = q[1] / len, z = q[2] / len, w = q[3] / len;
    // Columns of the rotation matrix.
    axes[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
    axes[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
    axes[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
}

const Box kShoebox{{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {4, 3, 5}};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Walls

TEST(Wall, PlacementMakesAPlaneOrADegenerateWall)
{
    struct Case
    {
        Vector3 size;
        Wall::Kind kind;
    };
    const Case cases[] = {
        {{4.0f, 5.0f, 0.09f}, Wall::Kind::Plane},       {{0.1f, 0.1f, 0.09f}, Wall::Kind::Plane},
        {{-4.0f, -5.0f, -0.09f}, Wall::Kind::Plane},    {{0.05f, 5.0f, 0.09f}, Wall::Kind::Degenerate},
        {{4.0f, 0.05f, 0.09f}, Wall::Kind::Degenerate}, {{4.0f, 5.0f, 0.2f}, Wall::Kind::Degenerate},
    };
    for (const Case& c : cases)
    {
        Wall w;
        EXPECT_EQ(w.getKind(), Wall::Kind::Unplaced);
        EXPECT_EQ(w.facingFace({0.0f, 1.0f, 0.0f}), nullptr);
        w.setPlacement({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, c.size);
        EXPECT_EQ(w.getKind(), c.kind) << c.size.x << " " << c.size.y << " " << c.size.z;
        EXPECT_EQ(w.getSize().x, std::fabs(c.size.x));
        EXPECT_EQ(w.facingFace({0.0f, 1.0f, 0.0f}) != nullptr, c.kind == Wall::Kind::Plane);
    }
}

TEST(Wall, FacesNearestPointAndIntersection)
{
    // A floor of 4 x 5 at y = -1.5, normal down, tangent along z: the width runs along x.
    Wall w;
    w.setPlacement({0.0f, -1.5f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {4.0f, 5.0f, 0.09f});
    EXPECT_EQ(w.getAxis().x, 1.0f);
    EXPECT_EQ(w.getAxis().y, 0.0f);
    EXPECT_EQ(w.getAxis().z, 0.0f);

    // Below the floor faces face 0 (the outward normal), above it face 1; on the plane none.
    EXPECT_EQ(w.facingFace({0.3f, -2.0f, 0.0f}), &w.getFace(0));
    EXPECT_EQ(w.facingFace({0.3f, 0.0f, 0.0f}), &w.getFace(1));
    EXPECT_EQ(w.facingFace({0.3f, -1.5f, 0.0f}), nullptr);

    // Nearest point: clamped to the box (half thickness 0.045 above the centre plane).
    const Vector3 q = w.nearestPoint({5.0f, 1.0f, -1.0f});
    EXPECT_FLOAT_EQ(q.x, 2.0f);
    EXPECT_FLOAT_EQ(q.y, -1.5f + 0.045f);
    EXPECT_FLOAT_EQ(q.z, -1.0f);

    // A segment from below to above crosses at the plane; the hit is moved 0.001 along the face normal.
    Vector3 hit;
    ASSERT_TRUE(w.intersect({1.0f, -3.5f, 0.0f}, {1.0f, 0.5f, 0.0f}, w.getFace(1), &hit));
    EXPECT_NEAR(hit.x, 1.0f, 1e-6f);
    EXPECT_NEAR(hit.y, -1.5f + 0.001f, 1e-6f);
    // Beyond the wall's edge (x 2.5 > 2 + 0.001), parallel to it, or not reaching it: no hit.
    EXPECT_FALSE(w.intersect({2.5f, -3.5f, 0.0f}, {2.5f, 0.5f, 0.0f}, w.getFace(1), &hit));
    EXPECT_FALSE(w.intersect({0.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, w.getFace(1), &hit));
    EXPECT_FALSE(w.intersect({0.0f, -3.5f, 0.0f}, {0.0f, -2.0f, 0.0f}, w.getFace(1), &hit));
    // The segment is lengthened by 1 %, so an end 0.5 % short of the plane still reaches it.
    EXPECT_TRUE(w.intersect({0.0f, -3.5f, 0.0f}, {0.0f, -1.51f, 0.0f}, w.getFace(1), &hit));
}

// ---------------------------------------------------------------------------------------------------------
// The search in the 4 x 3 x 5 room

TEST(ImageSourceModel, FirstOrderInTheShoeboxGivesTheSixMirrorImagesInWallOrder)
{
    const Room room = makeRoom(kShoebox);
    const V s{0.3, 0.2, -0.4}, l{-0.5, -0.1, 0.7};
    const Result r = search(room, s, l, 1);
    ASSERT_EQ(r.list.size(), 6u);

    // Walls 0 to 5: +y, -x, +z, +x, -z, -y; planes at +-2, +-1.5, +-2.5.
    const V images[6] = {{s.x, 3.0 - s.y, s.z}, {-4.0 - s.x, s.y, s.z}, {s.x, s.y, 5.0 - s.z},
                         {4.0 - s.x, s.y, s.z}, {s.x, s.y, -5.0 - s.z}, {s.x, -3.0 - s.y, s.z}};
    for (int i = 0; i < 6; ++i)
    {
        const Reflection& x = r.list[static_cast<std::size_t>(i)];
        EXPECT_EQ(x.order, 1);
        EXPECT_EQ(x.gain, 1.0f);
        EXPECT_EQ(x.brightness, 1.0f);
        EXPECT_LT(norm(toV(x.position) - images[i]), 1e-5) << "wall " << i;
    }
    // The floor image: (x, -3 - y, z).
    EXPECT_NEAR(r.list[5].position.y, -3.0 - s.y, 1e-6);

    // Departure of the floor path: towards the point where the line from the image to the listener meets
    // y = -1.5.
    const V image = images[5];
    const double t = (-1.5 - image.y) / (l.y - image.y);
    const V point = image + (l - image) * t;
    EXPECT_LT(norm(toV(r.list[5].departure) - (point - s)), 2e-3);
}

TEST(ImageSourceModel, CutOffs)
{
    const Room room = makeRoom(kShoebox);
    const V s{0.3, 0.2, -0.4}, l{-0.5, -0.1, 0.7};
    struct Case
    {
        const char* what;
        int order, count;
        float level1, level2;
        std::size_t expected;
    };
    const Case cases[] = {
        {"level1 below 0.0001", 1, 70, 0.99e-4f, 1.0f, 0},
        {"level1 at 0.0001", 1, 70, 1e-4f, 1.0f, 6},
        {"negative level1 of the same size", 1, 70, -1.0f, 1.0f, 0},
        {"level2 below 0.0001", 1, 70, 1.0f, 0.5e-4f, 0},
        {"level that is not a number", 1, 70, std::nanf(""), 1.0f, 0},
        {"count 0", 3, 0, 1.0f, 1.0f, 0},
        {"negative count", 3, -5, 1.0f, 1.0f, 0},
        {"count 4 keeps the first four", 1, 4, 1.0f, 1.0f, 4},
        {"order 0 still tries first order", 0, 70, 1.0f, 1.0f, 6},
        {"negative order too", -3, 70, 1.0f, 1.0f, 6},
        {"order 2", 2, 70, 1.0f, 1.0f, 24},
        {"order 3", 3, 70, 1.0f, 1.0f, 62},
        {"orders above 3 are 3", 9, 70, 1.0f, 1.0f, 62},
        {"count cuts the depth-first list", 3, 10, 1.0f, 1.0f, 10},
    };
    for (const Case& c : cases)
    {
        const Result r = search(room, s, l, c.order, c.count, c.level1, c.level2);
        EXPECT_EQ(r.list.size(), c.expected) << c.what;
    }

    // Depth first: wall 0's first-order path, then its second- and third-order continuations.
    const Result cut = search(room, s, l, 3, 10);
    EXPECT_EQ(cut.list[0].order, 1);
    EXPECT_EQ(cut.list[1].order, 2);
    EXPECT_EQ(cut.list[2].order, 3);

    // Levels move the pruning threshold, but the listed products are those of the walls.
    const Result scaled = search(room, s, l, 1, 70, 0.25f, 0.5f);
    ASSERT_EQ(scaled.list.size(), 6u);
    for (const Reflection& x : scaled.list)
    {
        EXPECT_FLOAT_EQ(x.gain, 1.0f);
        EXPECT_FLOAT_EQ(x.brightness, 1.0f);
    }
}

TEST(ImageSourceModel, GainAndBrightnessProductsPrunePaths)
{
    const V s{0.3, 0.2, -0.4}, l{-0.5, -0.1, 0.7};
    struct Case
    {
        double wallGain;
        float brightness;
        std::size_t expected; // at order 2: 6 first-order paths, 18 second-order ones
    };
    // 0.011^2 > 1e-4 keeps the second order; 0.009^2 < 1e-4 drops it; brightness 0 drops everything.
    const Case cases[] = {
        {0.011, 1.0f, 24}, {0.009, 1.0f, 6}, {1.0, 0.009f, 6}, {1.0, 0.0f, 0}, {0.0, 1.0f, 0}};
    for (const Case& c : cases)
    {
        Gains g;
        for (int k = 0; k < 3; ++k)
            g.plus[k] = g.minus[k] = c.wallGain;
        const Room room = makeRoom(kShoebox, g, c.brightness);
        EXPECT_EQ(search(room, s, l, 2).list.size(), c.expected) << c.wallGain << " " << c.brightness;
    }
}

TEST(ImageSourceModel, AWallNeverFollowsItself)
{
    // One wall only, the listener just behind it: the path source -> wall -> wall -> listener would pass the
    // validation (its image is the source itself), so only the rule keeps it out. No other wall exists, so
    // nothing but first order may be found, and the first-order path does not reach a listener behind the
    // wall.
    Wall w;
    w.setIndex(0);
    w.setPlacement({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {4.0f, 4.0f, 0.09f});
    const Wall* walls[] = {&w};
    ImageSourceModel model;
    for (int order = 1; order <= 3; ++order)
    {
        model.compute({-1.0f, 0.2f, 0.1f}, order, 70, 1.0f, 1.0f, {0.3f, -0.1f, 0.0f}, walls, 1);
        int n = -1;
        const Reflection* r = model.getReflections(n);
        for (int i = 0; i < n; ++i)
            EXPECT_GT(std::fabs(r[i].position.x + 1.0f), 0.1f) << "an image at the source, order " << order;
        EXPECT_EQ(n, 0) << order;
    }

    // In the room, order 2 adds only the 18 paths over two different walls: none of them is the source.
    const Room room = makeRoom(kShoebox);
    const V s{0.3, 0.2, -0.4};
    const Result r = search(room, s, {1.9, 0.1, 0.0}, 2);
    for (const Reflection& x : r.list)
        EXPECT_GT(norm(toV(x.position) - s), 0.1);
}

TEST(ImageSourceModel, DegenerateWallsAndLongPathsReflectNothing)
{
    // A single wall facing source and listener, which stand together at distance D from it: the image is
    // 2 D away.
    struct Case
    {
        float width;
        float distance;
        int expected;
    };
    const Case cases[] = {
        {0.05f, 1.0f, 0},    // too narrow to be a plane
        {0.1f, 1.0f, 1},     // just wide enough
        {400.0f, 85.25f, 0}, // image 170.5 units from the listener
        {400.0f, 84.75f, 1}, // image 169.5 units away
    };
    for (const Case& c : cases)
    {
        Wall w;
        w.setIndex(0);
        w.setPlacement({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {c.width, 4.0f, 0.09f});
        const Wall* walls[] = {&w};
        ImageSourceModel model;
        const Vector3 p{0.0f, 0.0f, c.distance};
        model.compute(p, 1, 70, 1.0f, 1.0f, p, walls, 1);
        int n = -1;
        const Reflection* r = model.getReflections(n);
        EXPECT_EQ(n, c.expected) << c.width << " " << c.distance;
        if (n == 1)
        {
            EXPECT_NEAR(r[0].position.z, -c.distance, 1e-4f);
        }
    }
}

TEST(ImageSourceModel, AFullPoolLeavesTheLaterWallsOut)
{
    // Eight walls: the shoebox and two more planes outside it. A third-order search from the first wall
    // needs 1 + 7 + 49 nodes, more than the pool's 40, so the pool fills during wall 0's paths and the
    // other walls add nothing, not even their first-order paths.
    const Room room = makeRoom(kShoebox);
    Wall extra[2];
    extra[0].setIndex(6);
    extra[0].setPlacement({6.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {20.0f, 20.0f, 0.09f});
    extra[1].setIndex(7);
    extra[1].setPlacement({-6.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
                          {20.0f, 20.0f, 0.09f});
    const Wall* walls[8];
    for (int i = 0; i < Room::kNumWalls; ++i)
        walls[i] = &room.getWall(i);
    walls[6] = &extra[0];
    walls[7] = &extra[1];

    ImageSourceModel model;
    model.compute({0.3f, 0.2f, -0.4f}, 3, 70, 1.0f, 1.0f, {-0.5f, -0.1f, 0.7f}, walls, 8);
    EXPECT_TRUE(model.isFull());
    int n = 0;
    const Reflection* r = model.getReflections(n);
    ASSERT_GT(n, 0);
    int firstOrder = 0;
    for (int i = 0; i < n; ++i)
        firstOrder += r[i].order == 1;
    EXPECT_EQ(firstOrder, 1);
    EXPECT_NEAR(r[0].position.y, 3.0f - 0.2f, 1e-5f); // wall 0's image

    // Six walls at order 3 never fill it.
    model.compute({0.3f, 0.2f, -0.4f}, 3, 70, 1.0f, 1.0f, {-0.5f, -0.1f, 0.7f}, walls, 6);
    EXPECT_FALSE(model.isFull());
    model.getReflections(n);
    EXPECT_EQ(n, 62);
}

// ---------------------------------------------------------------------------------------------------------
// Against an independent computation: the image lattice of a box

TEST(ImageSourceModel, RandomRotatedRoomsMatchTheImageLattice)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Gains gains{{0.9, 0.7, 0.85}, {0.8, 0.95, 0.75}};
    const float brightness = 0.6f;
    int skipped = 0;
    for (int trial = 0; trial < 40; ++trial)
    {
        Box box;
        box.centre = {40.0 * unit(rng) - 20.0, 10.0 * unit(rng) - 5.0, 40.0 * unit(rng) - 20.0};
        randomAxes(rng, box.axes);
        box.dims = {2.0 + 8.0 * unit(rng), 2.0 + 4.0 * unit(rng), 2.0 + 8.0 * unit(rng)};
        const auto inside = [&]
        {
            V local;
            for (int k = 0; k < 3; ++k)
                local = withAxis(local, k, (unit(rng) - 0.5) * (at(box.dims, k) - 0.4));
            return local;
        };
        const V sLocal = inside(), lLocal = inside();
        const V s = box.toWorld(sLocal), l = box.toWorld(lLocal);
        const Room room = makeRoom(box, gains, brightness);

        const std::vector<Expected> all = latticeImages(box, sLocal, lLocal, 3, gains);
        if (std::any_of(all.begin(), all.end(), [](const Expected& e) { return e.grazing; }))
        {
            ++skipped;
            --trial;
            ASSERT_LT(skipped, 40);
            continue;
        }

        for (int order = 1; order <= 3; ++order)
        {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " order " << order);
            const std::vector<Expected> expected = latticeImages(box, sLocal, lLocal, order, gains);
            const Result r = search(room, s, l, order);
            ASSERT_EQ(r.list.size(), expected.size());
            std::vector<bool> used(r.list.size(), false);
            for (const Expected& e : expected)
            {
                int match = -1;
                for (std::size_t i = 0; i < r.list.size(); ++i)
                    if (!used[i] && norm(toV(r.list[i].position) - e.position) < 2e-3)
                    {
                        match = static_cast<int>(i);
                        break;
                    }
                ASSERT_GE(match, 0) << "no image for cell " << e.n[0] << " " << e.n[1] << " " << e.n[2];
                used[static_cast<std::size_t>(match)] = true;
                const Reflection& x = r.list[static_cast<std::size_t>(match)];
                EXPECT_EQ(x.order, e.order);
                EXPECT_NEAR(x.gain, e.gain, 1e-5);
                EXPECT_NEAR(x.brightness, std::pow(brightness, e.order), 1e-5);
                EXPECT_LT(norm(toV(x.departure) - e.departure), 3e-3)
                    << "cell " << e.n[0] << " " << e.n[1] << " " << e.n[2];
            }
        }
    }
}
