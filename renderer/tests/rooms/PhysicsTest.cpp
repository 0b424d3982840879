/*
 * Checks room acoustics from the layout of the property record up to the rendered samples. A
 * typical test adds a room, gives it geometry and properties, registers a spatialiser and calls
 * update(), which picks the room, computes the image sources and hands them to the spatialiser;
 * the test then compares its reflection count, room id or output. Registering makes the next
 * update recompute at once, otherwise the hand-moved clock must first pass the 30 ms limit. The
 * model behind the physics object is read through inspect(), and expected positions, gains and
 * delays are worked out separately in double precision. The last test drops the fake clock and
 * runs updates, room changes and rendering on separate threads.
 */
#include "renderer/Physics.h"
#include "renderer/AudioListener.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"
#include "rooms/PhysicsImpl.h"
#include "rooms/Room.h"
#include "rooms/RoomModel.h"
#include "source/AudioListenerImpl.h"
#include "source/SpatialiserImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace QLN;

// The tests fill the record by position in braces and read it back as a flat run of ten floats, so
// a padded or longer record would break them without a compile error elsewhere.
static_assert(sizeof(RoomProperties) == 40, "RoomProperties is one record of ten floats");
static_assert(offsetof(RoomProperties, fadeDistance) == 8 * sizeof(float),
              "fade distance is the ninth float");

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kMs = 1000000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A clock the tests move by hand.
std::atomic<std::int64_t> fakeNow{1000 * kMs};
// The time is shared by the tests and never reset, so a test must move it relative to its current
// value. It counts in nanoseconds, with kMs as one millisecond.
std::int64_t fakeClock() noexcept
{
    return fakeNow.load();
}

// No update mode is passed, so the constructor's default applies. The tests using this helper rely
// on the results being there as soon as update() returns.
std::unique_ptr<PhysicsImpl> makePhysics(float worldScale = 1.0f)
{
    return std::make_unique<PhysicsImpl>(worldScale, &fakeClock);
}

// Reference values are kept in double, so their rounding stays far below the tolerances the float
// results are held to.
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
double dotV(V a, V b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double norm(V a)
{
    return std::sqrt(dotV(a, a));
}
V toV(const Vector3& v)
{
    return {v.x, v.y, v.z};
}
Vector3 toF(V v)
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Compares by the length of the difference, not per component. A NaN anywhere in the result makes
// the comparison false and so fails the check.
void expectNear(const Vector3& actual, V expected, double tolerance, const char* what)
{
    EXPECT_LT(norm(toV(actual) - expected), tolerance)
        << what << ": (" << actual.x << ", " << actual.y << ", " << actual.z << ") expected (" << expected.x
        << ", " << expected.y << ", " << expected.z << ")";
}

/** Left and right gains of the stereo panner for an azimuth in degrees (sine law), in double precision. */
std::pair<double, double> stereoGains(double azimuth)
{
    // p is the pan position from 0 (left) to 1 (right). Azimuth 0 gives 0.5, 90 gives 1 and 180
    // gives 0.5 again, so directions behind mirror those in front; the three branches meet without
    // a jump at -90 and 90.
    double p;
    if (azimuth < -90.0)
        p = 0.5 - (azimuth + 180.0) / 180.0;
    else if (azimuth > 90.0)
        p = (180.0 - azimuth) / 180.0 + 0.5;
    else
        p = (azimuth + 90.0) / 180.0;
    // The two arguments add up to a quarter turn, so the squared gains add up to 1 for any
    // azimuth. At p = 0.5 both gains are about 0.707.
    return {std::sin((1.0 - p) * kPi / 2.0), std::sin(p * kPi / 2.0)};
}

/** Axes of a rotation given by a unit quaternion (x, y, z, w): the columns of its matrix. */
void axesOf(double x, double y, double z, double w, V (&axes)[3])
{
    // The formulas hold for a quaternion of length 1 only. The half turn about y, (0, 1, 0, 0),
    // gives the axes (-1, 0, 0), (0, 1, 0) and (0, 0, -1).
    axes[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
    axes[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
    axes[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
}

void randomAxes(std::mt19937& rng, V (&axes)[3])
{
    // Four normally distributed values scaled to length 1 give a quaternion without a preferred
    // direction, so the rotations are spread evenly.
    std::normal_distribution<double> n;
    double q[4], len = 0.0;
    for (double& c : q)
    {
        c = n(rng);
        len += c * c;
    }
    len = std::sqrt(len);
    axesOf(q[0] / len, q[1] / len, q[2] / len, q[3] / len, axes);
}

// The reference is used after inspect() has returned, so it suits only tests where no other thread
// changes the rooms. The id must be that of an existing room.
const Room& roomOf(const PhysicsImpl& physics, int id)
{
    // Tests are single-threaded here; the room stays where it is until the next room change.
    const Room* room = physics.inspect([id](const RoomModel& m) { return m.findRoom(id); });
    EXPECT_NE(room, nullptr);
    return *room;
}

const Vector3 kFront{0.0f, 0.0f, -1.0f}; // axisA of an unrotated room (the back axis is +z)
const Vector3 kUp{0.0f, 1.0f, 0.0f};
// Full dimensions: the walls stand at 2, 1.5 and 2.5 from the centre. The presence box uses the
// same numbers as distances from the centre and is therefore twice as large each way.
const Vector3 kShoebox{4.0f, 3.0f, 5.0f};

// The shared data is made once for the whole suite and not per test. Spatialisers get the raw
// pointer, so they must be gone before the suite is torn down; as locals of the tests they are.
class PhysicsTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        CoreError err = CoreError::UnknownError;
        shared = QLN_CreateSharedData(&err, kRate, SharedData::HrtfType::None);
        ASSERT_EQ(err, CoreError::NoError);
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    static std::unique_ptr<SpatialiserImpl> makeSpatialiser(PannerType type = PannerType::Stereo,
                                                            AmbisonicsFormat format = AmbisonicsFormat::None)
    {
        CoreError err = CoreError::UnknownError;
        // The base pointer gives up ownership through release() before the cast, so the returned
        // pointer is the only owner. The cast itself is unchecked and relies on the factory
        // building a SpatialiserImpl.
        std::unique_ptr<Spatialiser> s =
            CreateSpatialiserUPtr(err, kRate, kBlock, shared, type, type, format, format);
        EXPECT_EQ(err, CoreError::NoError);
        return std::unique_ptr<SpatialiserImpl>(static_cast<SpatialiserImpl*>(s.release()));
    }

    static SharedData* shared;
};

SharedData* PhysicsTest::shared = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Factory and ids

TEST(PhysicsFactory, WorldScaleMustBePositiveAndFinite)
{
    struct Case
    {
        float worldScale;
        CoreError expected;
    };
    // Infinity and NaN are reported with the same code as zero and negative scales, although
    // neither is zero or less.
    const Case cases[] = {{1.0f, CoreError::NoError},    {2.5f, CoreError::NoError},
                          {0.0f, CoreError::ZeroOrLess}, {-1.0f, CoreError::ZeroOrLess},
                          {kInf, CoreError::ZeroOrLess}, {kNaN, CoreError::ZeroOrLess}};
    for (const Case& c : cases)
    {
        // The start value is one that no case expects, so a factory that left the error untouched
        // would fail even where it should report success.
        CoreError err = CoreError::UnknownRoom;
        Physics* raw = QLN_CreatePhysics(&err, c.worldScale);
        // The raw pointer belongs to the caller. In the failing cases it is null, which delete
        // accepts.
        EXPECT_EQ(err, c.expected) << c.worldScale;
        EXPECT_EQ(raw != nullptr, c.expected == CoreError::NoError);
        delete raw;

        CoreError err2 = CoreError::UnknownRoom;
        std::unique_ptr<Physics> owned = CreatePhysicsUPtr(err2, c.worldScale);
        EXPECT_EQ(err2, c.expected);
        EXPECT_EQ(owned != nullptr, c.expected == CoreError::NoError);
    }
    // The error pointer may be null; the failure then shows only in the null result.
    EXPECT_EQ(QLN_CreatePhysics(nullptr, 0.0f), nullptr);
}

TEST_F(PhysicsTest, UnknownRoomIdsGiveMinusEightAndChangeNothing)
{
    auto physics = makePhysics();
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {1.0f, 2.0f, 3.0f}, kFront, kUp, kShoebox), 0);
    const RoomProperties props{0.5f, 1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 2.0f, 0.0f};
    ASSERT_EQ(physics->setRoomProperties(1, props), 0);
    // This is a copy and not a reference, so the later comparisons are made against the state
    // before the failing calls.
    const Vector3 centreBefore = roomOf(*physics, 1).getWall(5).getCentre();

    // Every call names room 2, which does not exist, with values that differ from those of room 1,
    // so a change landing in the wrong room would show in the checks after the loop.
    const std::function<int()> calls[] = {
        [&] { return physics->setRoomReflectionParameters(2, 1.0f, 1.0f); },
        [&] { return physics->setRoomParameters(2, 1, 1, 1, 1, 1, 1); },
        [&] { return physics->removeRoom(2); },
        [&] {
            return physics->setRoomGeometry(2, {9.0f, 9.0f, 9.0f}, kFront, kUp, {1.0f, 1.0f, 1.0f});
        },
        [&] { return physics->setRoomProperties(2, RoomProperties{}); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(call(), -8);

    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getNumRooms(); }), 1);
    const Room& room = roomOf(*physics, 1);
    EXPECT_EQ(room.getWall(5).getCentre(), centreBefore);
    EXPECT_EQ(room.getProperties().gainPositiveY, 0.9f);

    // Adding an existing id succeeds and adds nothing; removing it works once.
    EXPECT_EQ(physics->addRoom(1), 0);
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getNumRooms(); }), 1);
    EXPECT_EQ(roomOf(*physics, 1).getWall(5).getCentre(), centreBefore);
    EXPECT_EQ(physics->removeRoom(1), 0);
    EXPECT_EQ(physics->removeRoom(1), -8);

    // Spatialisers: removing one that is not registered succeeds; null is refused.
    auto s = makeSpatialiser();
    EXPECT_EQ(physics->removeSpatialiser(s.get()), 0);
    EXPECT_EQ(physics->addSpatialiser(nullptr), -3);
    EXPECT_EQ(physics->removeSpatialiser(nullptr), 0);
    // Registering the same spatialiser twice keeps a single entry, so one removal is enough to
    // bring the count back to 0.
    EXPECT_EQ(physics->addSpatialiser(s.get()), 0);
    EXPECT_EQ(physics->addSpatialiser(s.get()), 0);
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getNumSpatialisers(); }), 1);
    EXPECT_EQ(physics->removeSpatialiser(s.get()), 0);
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getNumSpatialisers(); }), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Properties and geometry

TEST(PhysicsRooms, PropertiesAreClampedAndGoToTheRightWalls)
{
    auto physics = makePhysics();
    ASSERT_EQ(physics->addRoom(3), 0);

    // A new room: default properties; its walls keep gain 1 and brightness 1 until properties arrive.
    {
        const Room& room = roomOf(*physics, 3);
        const RoomProperties& p = room.getProperties();
        const float expected[10] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 0};
        // Reads the record as an array from its first field on, which relies on the size checked
        // at the top of the file.
        EXPECT_EQ(std::vector<float>(&p.brightness, &p.brightness + 10),
                  std::vector<float>(expected, expected + 10));
        // The default reflection scale is 0, so gain times scale would give 0 here. A gain of 1
        // shows that the defaults are not applied to the walls when the room is made.
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(room.getWall(i).getGain(), 1.0f);
            EXPECT_EQ(room.getWall(i).getBrightness(), 1.0f);
            EXPECT_EQ(room.getWall(i).getIndex(), i);
        }
    }

    // Fields in record order: brightness, scale, +y, -y, +x, +z, -x, -z, fade, reserved.
    ASSERT_EQ(physics->setRoomProperties(3, {1.5f, 5.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, -3.0f, 7.0f}),
              0);
    {
        const Room& room = roomOf(*physics, 3);
        // Brightness is limited to 0 to 1, the scale to 0 to 2, and the fade distance to no less
        // than 0. The reserved field passes through unlimited and reaches the walls as their third
        // material value.
        EXPECT_EQ(room.getProperties().brightness, 1.0f);
        EXPECT_EQ(room.getProperties().reflectionScale, 2.0f);
        EXPECT_EQ(room.getProperties().fadeDistance, 0.0f);
        EXPECT_EQ(room.getProperties().reserved, 7.0f);
        // Wall i: 0 +y, 1 -x, 2 +z, 3 +x, 4 -z, 5 -y; gain x scale.
        const float gains[6] = {0.1f, 0.5f, 0.4f, 0.3f, 0.6f, 0.2f};
        // The record order differs from the wall order. The fifth field, 0.3 for +x, belongs to
        // wall 3, whose gain becomes 0.3 x 2 = 0.6 with the scale already limited to 2.
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_FLOAT_EQ(room.getWall(i).getGain(), gains[i] * 2.0f) << i;
            EXPECT_EQ(room.getWall(i).getBrightness(), 1.0f);
            EXPECT_EQ(room.getWall(i).getThirdMaterialValue(), 7.0f);
        }
    }

    // Wall gains outside [0, 1] and values that are not numbers are clamped.
    ASSERT_EQ(physics->setRoomProperties(3, {kNaN, -1.0f, -1.0f, 3.0f, kNaN, 0.5f, 0.5f, 0.5f, kNaN, 0.0f}),
              0);
    {
        // A value that is not a number ends at the lower limit 0, for the gains as well as for
        // brightness and fade distance; the gain of 3 ends at 1.
        const RoomProperties& p = roomOf(*physics, 3).getProperties();
        EXPECT_EQ(p.brightness, 0.0f);
        EXPECT_EQ(p.reflectionScale, 0.0f);
        EXPECT_EQ(p.gainPositiveY, 0.0f);
        EXPECT_EQ(p.gainNegativeY, 1.0f);
        EXPECT_EQ(p.gainPositiveX, 0.0f);
        EXPECT_EQ(p.fadeDistance, 0.0f);
    }

    // setRoomParameters: a -x, b +x, c +z, d -z, e +y, f -y; the rest is kept.
    ASSERT_EQ(physics->setRoomProperties(3, {0.7f, 0.5f, 1, 1, 1, 1, 1, 1, 2.0f, 0.0f}), 0);
    ASSERT_EQ(physics->setRoomParameters(3, 0.11f, 0.22f, 0.33f, 0.44f, 0.55f, 0.66f), 0);
    {
        const Room& room = roomOf(*physics, 3);
        const RoomProperties& p = room.getProperties();
        EXPECT_EQ(p.gainNegativeX, 0.11f);
        EXPECT_EQ(p.gainPositiveX, 0.22f);
        EXPECT_EQ(p.gainPositiveZ, 0.33f);
        EXPECT_EQ(p.gainNegativeZ, 0.44f);
        EXPECT_EQ(p.gainPositiveY, 0.55f);
        EXPECT_EQ(p.gainNegativeY, 0.66f);
        EXPECT_EQ(p.brightness, 0.7f);
        EXPECT_EQ(p.reflectionScale, 0.5f);
        EXPECT_EQ(p.fadeDistance, 2.0f);
        // The new gains are multiplied by the scale kept from before: wall 0 gets 0.55 x 0.5 =
        // 0.275.
        const float gains[6] = {0.55f, 0.11f, 0.33f, 0.22f, 0.44f, 0.66f};
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(room.getWall(i).getGain(), gains[i] * 0.5f) << i;
    }

    // setRoomReflectionParameters(scale, brightness) keeps the wall gains.
    ASSERT_EQ(physics->setRoomReflectionParameters(3, 1.5f, 0.25f), 0);
    {
        const Room& room = roomOf(*physics, 3);
        EXPECT_EQ(room.getProperties().reflectionScale, 1.5f);
        EXPECT_EQ(room.getProperties().brightness, 0.25f);
        EXPECT_EQ(room.getProperties().gainNegativeX, 0.11f);
        // The wall gain starts again from the stored 0.11 and not from the product with the
        // earlier scale, so it is 0.165 and not 0.0825.
        EXPECT_FLOAT_EQ(room.getWall(1).getGain(), 0.11f * 1.5f);
        EXPECT_EQ(room.getWall(1).getBrightness(), 0.25f);
    }
}

TEST(PhysicsRooms, FadeDistanceIsScaledOnceWhateverIsReplacedLater)
{
    auto physics = makePhysics(2.0f);
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomProperties(1, {1, 1, 1, 1, 1, 1, 1, 1, 4.0f, 0}), 0);
    // The room divides the fade distance by the world scale, 4 / 2 = 2, while the stored property
    // keeps the 4 that was set.
    EXPECT_EQ(roomOf(*physics, 1).getFadeDistance(), 2.0f);
    // The partial setters apply the stored record again. If the scaled value were written back
    // into it, each of these six calls would halve the fade distance once more.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(physics->setRoomReflectionParameters(1, 1.0f, 0.5f), 0);
        ASSERT_EQ(physics->setRoomParameters(1, 1, 1, 1, 1, 1, 1), 0);
    }
    EXPECT_EQ(roomOf(*physics, 1).getFadeDistance(), 2.0f);
    EXPECT_EQ(roomOf(*physics, 1).getProperties().fadeDistance, 4.0f);
}

TEST(PhysicsRooms, WallsOfTheUnrotatedShoebox)
{
    auto physics = makePhysics();
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
    struct Expected
    {
        V centre, normal;
        double width, height;
    };
    // In wall order +y, -x, +z, +x, -z, -y. Each centre lies half a dimension out, 4 / 2 = 2 for
    // the side walls, and their width runs along z, so it is 5 and their height 3.
    const Expected walls[6] = {
        {{0, 1.5, 0}, {0, 1, 0}, 4, 5}, {{-2, 0, 0}, {-1, 0, 0}, 5, 3},   {{0, 0, 2.5}, {0, 0, 1}, 4, 3},
        {{2, 0, 0}, {1, 0, 0}, 5, 3},   {{0, 0, -2.5}, {0, 0, -1}, 4, 3}, {{0, -1.5, 0}, {0, -1, 0}, 4, 5},
    };
    const Room& room = roomOf(*physics, 1);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const Wall& w = room.getWall(i);
        expectNear(w.getCentre(), walls[i].centre, 1e-6, "centre");
        expectNear(w.getNormal(), walls[i].normal, 1e-6, "normal");
        EXPECT_EQ(w.getSize().x, walls[i].width);
        EXPECT_EQ(w.getSize().y, walls[i].height);
        EXPECT_FLOAT_EQ(w.getSize().z, 0.09f);
        EXPECT_EQ(w.getKind(), Wall::Kind::Plane);
    }

    // Negative dimensions count by their size; the world scale divides position and dimensions.
    auto scaled = makePhysics(2.0f);
    ASSERT_EQ(scaled->addRoom(1), 0);
    // The sizes become 4, 3 and 5 and the centre (1, 2, 3), so the floor lies at y = 2 - 1.5 =
    // 0.5.
    ASSERT_EQ(scaled->setRoomGeometry(1, {2.0f, 4.0f, 6.0f}, kFront, kUp, {-8.0f, 6.0f, -10.0f}), 0);
    const Wall& floor = roomOf(*scaled, 1).getWall(5);
    expectNear(floor.getCentre(), {1, 2 - 1.5, 3}, 1e-6, "scaled floor");
    EXPECT_EQ(floor.getSize().x, 4.0f);
    EXPECT_EQ(floor.getSize().y, 5.0f);
}

TEST(PhysicsRooms, RotatedRoomsPlaceTheirWallsAlongTheirAxes)
{
    // A fixed seed gives the same ten rooms on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    const V localNormals[6] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}};
    for (int trial = 0; trial < 10; ++trial)
    {
        V axes[3];
        randomAxes(rng, axes);
        const V centre{u(rng), u(rng), u(rng)};
        // The added constants keep each dimension at 2 or more, so no room collapses to a plane.
        const V dims{3.0 + std::fabs(u(rng)), 2.0 + std::fabs(u(rng)), 3.0 + std::fabs(u(rng))};
        auto physics = makePhysics();
        ASSERT_EQ(physics->addRoom(4), 0);
        // The geometry takes the front direction, which is the negative third axis, and the up
        // direction. The first axis is not passed; the room has to derive it with the right sign.
        ASSERT_EQ(physics->setRoomGeometry(4, toF(centre), toF(axes[2] * -1.0), toF(axes[1]), toF(dims)), 0);
        const Room& room = roomOf(*physics, 4);
        for (int i = 0; i < 6; ++i)
        {
            const V n = localNormals[i];
            // Only the component along the wall's normal is not zero: for wall 1 with a width of 4
            // it is -2 along the first axis.
            const V half{0.5 * dims.x * n.x, 0.5 * dims.y * n.y, 0.5 * dims.z * n.z};
            const V expectedCentre = centre + axes[0] * half.x + axes[1] * half.y + axes[2] * half.z;
            const V expectedNormal = axes[0] * n.x + axes[1] * n.y + axes[2] * n.z;
            // Centres are larger numbers than unit normals and carry more float rounding, so their
            // tolerance is ten times wider.
            expectNear(room.getWall(i).getCentre(), expectedCentre, 1e-4, "centre");
            expectNear(room.getWall(i).getNormal(), expectedNormal, 1e-5, "normal");
        }
    }
}

TEST(PhysicsRooms, RemovingOrAddingARoomLeavesTheOthersAsTheyWere)
{
    auto physics = makePhysics();
    // Copies the values out of the room, because the room itself may move or go when the list of
    // rooms changes.
    const auto snapshot = [&](int id)
    {
        const Room& r = roomOf(*physics, id);
        std::vector<float> v;
        for (int i = 0; i < 6; ++i)
        {
            const Wall& w = r.getWall(i);
            v.insert(v.end(),
                     {w.getCentre().x, w.getCentre().y, w.getCentre().z, w.getNormal().x, w.getNormal().y,
                      w.getNormal().z, w.getSize().x, w.getSize().y, w.getGain(), w.getBrightness()});
        }
        v.push_back(r.getProperties().fadeDistance);
        return v;
    };
    for (int id = 1; id <= 4; ++id)
    {
        ASSERT_EQ(physics->addRoom(id), 0);
        // The values depend on the id so that mixed-up rooms cannot pass: room 3 gets the centre
        // (30, 3, -3), the size (5, 3, 7) and the fade distance 3.
        const float f = static_cast<float>(id);
        ASSERT_EQ(physics->setRoomGeometry(id, {10.0f * f, f, -f}, kFront, kUp, {2.0f + f, 3.0f, 4.0f + f}),
                  0);
        ASSERT_EQ(
            physics->setRoomProperties(id, {0.1f * f, 1.0f, 0.2f * f, 0.1f, 0.3f, 0.4f, 0.5f, 0.6f, f, 0.0f}),
            0);
    }
    std::vector<std::vector<float>> before;
    for (int id = 1; id <= 4; ++id)
        before.push_back(snapshot(id));

    // A fifth room (the vector may move its rooms) leaves the first four unchanged.
    ASSERT_EQ(physics->addRoom(5), 0);
    for (int id = 1; id <= 4; ++id)
        EXPECT_EQ(snapshot(id), before[static_cast<std::size_t>(id - 1)]) << id;

    // Removing the first keeps the others in order, each with its own walls and properties.
    ASSERT_EQ(physics->removeRoom(1), 0);
    // The ids are collected by list position, which the lookup by id in snapshot() would not
    // reveal. The order counts because the first of two equally present rooms wins.
    const std::vector<int> order = physics->inspect(
        [](const RoomModel& m)
        {
            std::vector<int> ids;
            for (int i = 0; i < m.getNumRooms(); ++i)
                ids.push_back(m.getRoomAt(i).getId());
            return ids;
        });
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5}));
    for (int id = 2; id <= 4; ++id)
        EXPECT_EQ(snapshot(id), before[static_cast<std::size_t>(id - 1)]) << id;
}

// ---------------------------------------------------------------------------------------------------------
// Presence

TEST(PhysicsPresence, FullDimensionBoxAndLinearFade)
{
    // Room 4 x 3 x 5 at the origin, fade distance 1: a point is inside up to (4, 3, 5) from the centre.
    struct Case
    {
        V source, listener;
        float fade;
        bool contains;
        double presence;
    };
    // Presence is 1 minus the distances of source and listener beyond the box, added and divided
    // by the fade distance. The fifth row gives 1 - (0.25 + 0.25) / 1 = 0.5, the seventh 1 - 1.5 /
    // 4 = 0.625.
    const Case cases[] = {
        {{0.3, 0.2, -0.4}, {0, 0, 0}, 1.0f, true, 1.0},  // both between the walls
        {{3.9, 0, 0}, {0, 0, 0}, 1.0f, true, 1.0},       // outside the walls, inside the presence box
        {{4.5, 0, 0}, {0, 0, 0}, 1.0f, true, 0.5},       // half a fade distance beyond it
        {{-4.3, 3.4, 0}, {0, 0, 0}, 1.0f, true, 0.5},    // (0.3, 0.4) beyond: 0.5
        {{4.25, 0, 0}, {0, 0, -5.25}, 1.0f, true, 0.5},  // source and listener add up
        {{5.5, 0, 0}, {0, 0, 0}, 1.0f, false, 0.0},      // beyond the fade
        {{5.5, 0, 0}, {0, 0, 0}, 4.0f, true, 0.625},     // a wider fade
        {{0.3, 0.2, -0.4}, {0, 0, 0}, 0.0f, false, 0.0}, // fade 0: 0 / 0 holds nothing
        {{4.5, 0, 0}, {0, 0, 0}, 0.0f, false, 0.0},      // fade 0 outside: infinite ratio
    };
    for (const Case& c : cases)
    {
        // The room is tested directly, without a physics object, so neither the clock nor the
        // choice between rooms plays a part.
        Room room(1);
        room.setGeometry({0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox, 1.0f);
        room.applyProperties({1, 1, 1, 1, 1, 1, 1, 1, c.fade, 0}, 1.0f);
        // testPresence() also stores the value that getPresence() returns, so it has to be called
        // first.
        EXPECT_EQ(room.testPresence(toF(c.source), toF(c.listener)), c.contains)
            << c.source.x << " " << c.fade;
        EXPECT_NEAR(room.getPresence(), c.presence, 1e-6) << c.source.x << " " << c.fade;
        EXPECT_FALSE(std::isnan(room.getPresence()));
    }
}

TEST(PhysicsPresence, RotatedRoomsMeasureAlongTheirOwnAxes)
{
    // Points given in room coordinates and placed in the world by the room's rotation must get the presence
    // of those coordinates back.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial)
    {
        V axes[3];
        randomAxes(rng, axes);
        const V centre{5.0 * u(rng), 5.0 * u(rng), 5.0 * u(rng)};
        const V dims{4.0, 3.0, 6.0};
        Room room(1);
        room.setGeometry(toF(centre), toF(axes[2] * -1.0), toF(axes[1]), toF(dims), 1.0f);
        room.applyProperties({1, 1, 1, 1, 1, 1, 1, 1, 3.0f, 0}, 1.0f);

        // The source reaches up to 1.5 beyond the box on each axis, against a fade distance of 3,
        // while the listener always stays inside the box and adds nothing.
        const V sLocal{5.5 * u(rng), 4.5 * u(rng), 7.5 * u(rng)};
        const V lLocal{2.0 * u(rng), 1.5 * u(rng), 3.0 * u(rng)};
        const auto world = [&](V l) { return centre + axes[0] * l.x + axes[1] * l.y + axes[2] * l.z; };
        // Measures how far a point lies outside the box, 0 when it is inside. With two axes
        // exceeded, by 0.3 and 0.4, the result is the straight distance 0.5 and not the sum.
        const auto beyond = [&](V l)
        {
            const V e{std::max(std::fabs(l.x) - dims.x, 0.0), std::max(std::fabs(l.y) - dims.y, 0.0),
                      std::max(std::fabs(l.z) - dims.z, 0.0)};
            return norm(e);
        };
        const double r = (beyond(sLocal) + beyond(lLocal)) / 3.0;
        const bool contains = room.testPresence(toF(world(sLocal)), toF(world(lLocal)));
        // Close to a ratio of 1 float rounding may tip the decision either way, so the yes or no
        // is left out there; the presence is near 0 on both sides and can still be compared.
        if (std::fabs(r - 1.0) > 1e-3)
        {
            EXPECT_EQ(contains, r <= 1.0) << trial;
        }
        EXPECT_NEAR(room.getPresence(), r <= 1.0 ? 1.0 - r : 0.0, 1e-4) << trial;
        const Vector3 coords = room.roomCoordinates(toF(world(sLocal)));
        expectNear(coords, sLocal, 1e-4, "room coordinates");
    }
}

// ---------------------------------------------------------------------------------------------------------
// Update: rate limit, room choice, units

TEST_F(PhysicsTest, UpdatesAreThirtyMillisecondsApartUnlessSomethingRegisters)
{
    auto physics = makePhysics();
    auto s = makeSpatialiser();
    s->setPosition({0.3f, 0.2f, -0.4f});
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
    ASSERT_EQ(physics->setRoomProperties(1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}), 0);
    ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
    const auto recomputations = [&]
    { return physics->inspect([](const RoomModel& m) { return m.getNumRecomputations(); }); };

    // The registration makes the first update run at once.
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(recomputations(), 1);
    EXPECT_EQ(s->getNumReflections(), 6);
    EXPECT_EQ(s->getCurrentRoomId(), 1);
    // The clock has not moved since the recomputation, so this is the time from which the 30 ms
    // count.
    const std::int64_t last = fakeNow.load();

    // The walls stop reflecting, but within 30 whole milliseconds nothing is recomputed.
    ASSERT_EQ(physics->setRoomParameters(1, 0, 0, 0, 0, 0, 0), 0);
    // The time passed is cut to whole milliseconds before the comparison: 31 ms less one
    // nanosecond still counts as 30 and does not exceed the limit, while 31 ms does.
    for (std::int64_t t : {std::int64_t{0}, 10 * kMs, 30 * kMs, 31 * kMs - 1})
    {
        fakeNow.store(last + t);
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(recomputations(), 1) << t;
        EXPECT_EQ(s->getNumReflections(), 6) << t;
    }
    fakeNow.store(last + 31 * kMs);
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(recomputations(), 2);
    // Walls with gain 0 produce no entries in the list at all, so the count falls to 0.
    EXPECT_EQ(s->getNumReflections(), 0);

    // Registering again (even the same spatialiser) makes the next update run within the period.
    ASSERT_EQ(physics->setRoomParameters(1, 1, 1, 1, 1, 1, 1), 0);
    // This is 1 ms after the last recomputation, so the update skips and the walls' new gains stay
    // without effect until the registration below.
    fakeNow.store(last + 32 * kMs);
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(s->getNumReflections(), 0);
    ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(recomputations(), 3);
    EXPECT_EQ(s->getNumReflections(), 6);
    // A registration forces a single recomputation; the next update is held to the 30 ms again.
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(recomputations(), 3);

    physics->reserved();
    ASSERT_EQ(physics->removeSpatialiser(s.get()), 0);
}

TEST_F(PhysicsTest, TheRoomHoldingSourceAndListenerDecides)
{
    auto s = makeSpatialiser();
    s->setPosition({0.3f, 0.2f, -0.4f});
    // Longer than the 30 ms limit, so moving the clock by it makes the next update recompute
    // without a new registration.
    const std::int64_t step = 100 * kMs;

    // Room 7 holds source and listener, room 9 is far away: room 7 wins in either list order.
    for (bool sevenFirst : {true, false})
    {
        auto physics = makePhysics();
        for (int id : sevenFirst ? std::vector<int>{7, 9} : std::vector<int>{9, 7})
        {
            ASSERT_EQ(physics->addRoom(id), 0);
            const Vector3 at = id == 7 ? Vector3{0.0f, 0.0f, 0.0f} : Vector3{50.0f, 0.0f, 0.0f};
            // No properties are set: the walls of a new room start with gain 1 and its fade
            // distance is 1, which is enough for the six reflections.
            ASSERT_EQ(physics->setRoomGeometry(id, at, kFront, kUp, kShoebox), 0);
        }
        ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 7) << sevenFirst;
        EXPECT_EQ(s->getNumReflections(), 6) << sevenFirst;
        physics->removeSpatialiser(s.get());
    }

    // Two overlapping rooms: the one with the higher presence; on a tie, the first in the list.
    {
        auto physics = makePhysics();
        ASSERT_EQ(physics->addRoom(1), 0);
        ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
        ASSERT_EQ(physics->addRoom(2), 0);
        // Room 2 has a presence box of only 1 along x, and the long fade distance below lets it
        // still hold sources well outside it.
        ASSERT_EQ(physics->setRoomGeometry(2, {0.0f, 0.0f, 0.0f}, kFront, kUp, {1.0f, 3.0f, 5.0f}), 0);
        ASSERT_EQ(physics->setRoomProperties(2, {1, 1, 1, 1, 1, 1, 1, 1, 10.0f, 0}), 0);
        ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 1); // both at presence 1: the first

        s->setPosition({3.0f, 0.2f, -0.4f}); // room 1: presence 1; room 2: 1 - 2 / 10
        // Registering again only serves to make the next update run at once, without moving the
        // clock.
        physics->addSpatialiser(s.get());
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 1);

        ASSERT_EQ(physics->setRoomProperties(1, {1, 1, 1, 1, 1, 1, 1, 1, 1.0f, 0}), 0);
        // The source is 0.5 beyond the first room's box and 3.5 beyond the second's, so presence
        // 0.5 loses to 0.65, and the choice moves to a room later in the list.
        s->setPosition({4.5f, 0.2f, -0.4f}); // room 1: 0.5; room 2: 1 - 3.5 / 10
        physics->addSpatialiser(s.get());
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 2);
        physics->removeSpatialiser(s.get());
    }

    // No room holds the pair: the reflections are silenced and the room id is 0. A room without geometry
    // takes no part, wherever it is in the list.
    {
        auto physics = makePhysics();
        // Room 3 never gets a geometry and stands first in the list, where it would win a tie if
        // it took part.
        ASSERT_EQ(physics->addRoom(3), 0);
        ASSERT_EQ(physics->addRoom(1), 0);
        ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
        s->setPosition({0.3f, 0.2f, -0.4f});
        ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 1);
        EXPECT_EQ(s->getNumReflections(), 6);

        s->setPosition({100.0f, 0.0f, 0.0f});
        fakeNow += step;
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getCurrentRoomId(), 0);
        EXPECT_EQ(s->getNumReflections(), 0);

        // A spatialiser with its room sound off, or no longer registered, is left alone.
        std::vector<Reflection> list(3);
        for (Reflection& r : list)
            r.position = {1.0f, 0.0f, 1.0f};
        s->setPosition({0.3f, 0.2f, -0.4f});
        s->setRoomEnabled(false);
        s->setReflections(list.data(), 3, 1.0f);
        fakeNow += step;
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getNumReflections(), 3);
        // With the room sound on again, the missing registration alone must keep the update away
        // from the list.
        s->setRoomEnabled(true);
        ASSERT_EQ(physics->removeSpatialiser(s.get()), 0);
        fakeNow += step;
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getNumReflections(), 3);

        // Once the last room is gone its reflections stop, as outside every room.
        ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
        ASSERT_EQ(physics->removeRoom(3), 0);
        ASSERT_EQ(physics->removeRoom(1), 0);
        ASSERT_EQ(physics->update(), 0);
        EXPECT_EQ(s->getNumReflections(), 0);
        physics->removeSpatialiser(s.get());
    }
}

TEST_F(PhysicsTest, SourcesRecomputedTogetherSoundAsEachRecomputedAlone)
{
    // Sources in two overlapping rooms (one turned), each with its own order, levels, list limit and room
    // presence, one outside both rooms and one with its room sound off, are recomputed together; each must
    // render exactly what it renders as the only source of the same scene.
    struct Config
    {
        Vector3 position;
        int order;
        float level;
        float weight;
        int maxCount;
        bool roomOn;
    };
    // Some rows take one setting to an extreme: a list limit of 9 or 0, order 0, a level of
    // 0.00005, or the room sound off.
    const Config configs[] = {
        {{0.3f, 0.2f, -0.4f}, 3, 1.0f, 1.0f, 70, true},
        {{-1.1f, 0.5f, 1.7f}, 2, 0.5f, 0.8f, 70, true},
        {{1.5f, -0.9f, 0.2f}, 1, 0.9f, 0.3f, 70, true},
        {{0.7f, 1.0f, -2.1f}, 3, 0.7f, 1.0f, 9, true},
        {{5.5f, 0.1f, 2.0f}, 3, 1.0f, 0.9f, 70, true},
        {{7.0f, -0.5f, -1.0f}, 2, 1.0f, 1.0f, 70, true},
        {{40.0f, 0.0f, 0.0f}, 3, 1.0f, 1.0f, 70, true},
        {{0.1f, 0.1f, 0.1f}, 3, 1.0f, 1.0f, 70, false},
        {{-0.6f, -1.2f, 0.9f}, 0, 0.2f, 0.6f, 70, true},
        {{1.9f, 1.4f, 2.4f}, 3, 0.00005f, 1.0f, 70, true},
        {{-1.8f, 0.0f, -2.2f}, 3, 1.0f, 1.0f, 0, true},
        // In the fade zone of the first room, which they take with presence 0.75 and 0.9.
        {{0.4f, 3.5f, 0.3f}, 3, 1.0f, 1.0f, 70, true},
        {{-0.5f, -3.2f, 0.8f}, 2, 1.0f, 1.0f, 70, true},
    };
    // Used for the joint scene and again for each single one, so that the number of registered
    // sources is the only difference between them.
    const auto buildRooms = [](PhysicsImpl& physics)
    {
        ASSERT_EQ(physics.addRoom(1), 0);
        ASSERT_EQ(physics.setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
        ASSERT_EQ(physics.setRoomProperties(1, {0.8f, 1.0f, 0.9f, 1.0f, 0.7f, 1.0f, 0.6f, 1.0f, 2.0f, 0.0f}),
                  0);
        const float a = 0.43633232f; // 25 degrees
        ASSERT_EQ(physics.addRoom(2), 0);
        // Turns the front direction about y; with a = 0 it would be (0, 0, -1). The room is long
        // but low: at y = 3.5 it offers presence 1 - 1.5 / 3 = 0.5, less than the 0.75 of room 1.
        ASSERT_EQ(physics.setRoomGeometry(2, {2.0f, 0.0f, 1.0f}, {-std::sin(a), 0.0f, -std::cos(a)}, kUp,
                                          {9.0f, 2.0f, 11.0f}),
                  0);
        ASSERT_EQ(physics.setRoomProperties(2, {0.6f, 1.2f, 1.0f, 0.8f, 1.0f, 0.9f, 1.0f, 0.7f, 3.0f, 0.0f}),
                  0);
    };
    // Has to run before the registration, so that the update that follows it already works with
    // these settings.
    const auto configure = [](SpatialiserImpl& s, const Config& c)
    {
        s.setPosition(c.position);
        s.setReflectionOrder(c.order);
        s.setReflectionLevel(c.level);
        s.setReflectionWeight(c.weight);
        s.setMaxNumReflections(c.maxCount);
        s.setRoomEnabled(c.roomOn);
    };
    // Renders a single block. The spatialisers carry state between blocks, so both sides of the
    // comparison must be rendered just once and with the same input.
    const auto render = [](SpatialiserImpl& s)
    {
        AudioBuffer<float> in(kBlock, 1), out(kBlock, s.getNumOutputChannels());
        // A click on every 17th sample adds high frequencies to the sine, so differences in delay
        // or filtering show as well.
        for (int k = 0; k < kBlock; ++k)
            in.channels[0][k] = std::sin(0.05f * static_cast<float>(k)) + ((k % 17 == 0) ? 0.5f : 0.0f);
        EXPECT_EQ(s.process(in, out, 1, kBlock, 0), 0);
        EXPECT_EQ(s.processPanners(out, out, kBlock), 0);
        std::vector<float> samples;
        for (int c = 0; c < out.numChannels; ++c)
            samples.insert(samples.end(), out.channels[c], out.channels[c] + kBlock);
        return samples;
    };

    auto together = makePhysics();
    buildRooms(*together);
    std::vector<std::unique_ptr<SpatialiserImpl>> group;
    for (std::size_t i = 0; i < std::size(configs); ++i)
    {
        // Stereo and third-order ambiX in turn.
        group.push_back(i % 2 == 0
                            ? makeSpatialiser()
                            : makeSpatialiser(PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder));
        configure(*group.back(), configs[i]);
        ASSERT_EQ(together->addSpatialiser(group.back().get()), 0);
    }
    // One update handles all registered sources together, which is the case under test.
    ASSERT_EQ(together->update(), 0);

    int inRoom[3] = {};
    for (std::size_t i = 0; i < std::size(configs); ++i)
    {
        auto single = makePhysics();
        buildRooms(*single);
        // Must pick the panner by the same rule as the group above, or the sample counts of the
        // two renderings would not match.
        auto alone = i % 2 == 0 ? makeSpatialiser()
                                : makeSpatialiser(PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder);
        configure(*alone, configs[i]);
        ASSERT_EQ(single->addSpatialiser(alone.get()), 0);
        ASSERT_EQ(single->update(), 0);

        SpatialiserImpl& s = *group[i];
        EXPECT_EQ(s.getCurrentRoomId(), alone->getCurrentRoomId()) << i;
        EXPECT_EQ(s.getNumReflections(), alone->getNumReflections()) << i;
        // Counts sources by room id, with 0 for outside. The clamp keeps an unexpected id from
        // writing past the three counters.
        ++inRoom[std::clamp(s.getCurrentRoomId(), 0, 2)];
        const std::vector<float> a = render(s);
        const std::vector<float> b = render(*alone);
        ASSERT_EQ(a.size(), b.size());
        // Compares the bytes and allows no tolerance: even a different order of additions, which
        // could change the last bit, would fail.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "source " << i;
        single->removeSpatialiser(alone.get());
    }
    // The scene reaches both rooms and the outside.
    EXPECT_GT(inRoom[0], 0);
    EXPECT_GT(inRoom[1], 2);
    EXPECT_GT(inRoom[2], 0);
    for (auto& s : group)
        together->removeSpatialiser(s.get());
}

TEST_F(PhysicsTest, WorldUnitsBecomeEngineUnitsAndTheListenerNotifies)
{
    // World scale 2 everywhere: the room (8, 6, 10) and every position are halved.
    auto physics = makePhysics(2.0f);
    CoreError err = CoreError::UnknownError;
    auto listener = CreateAudioListenerUPtr(err, 340.0f, 2.0f);
    ASSERT_EQ(err, CoreError::NoError);
    listener->addListener(static_cast<Physics*>(physics.get()));
    auto s = makeSpatialiser();
    listener->addListener(static_cast<Spatialiser*>(s.get()));

    listener->setPosition({-1.0f, -0.2f, 1.4f});
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getListenerPosition(); }),
              (Vector3{-0.5f, -0.1f, 0.7f}));
    const QLQuat turned = QLQuat::fromEuler(0.0f, 1.0f, 0.0f);
    listener->setRotation(turned);
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getListenerRotation().w; }), turned.w);

    // In engine units this is (0.3, 0.2, -0.4), the source the expected images below are mirrored
    // from.
    s->setPosition({0.6f, 0.4f, -0.8f});
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, {8.0f, 6.0f, 10.0f}), 0);
    ASSERT_EQ(physics->addSpatialiser(s.get()), 0);
    ASSERT_EQ(physics->update(), 0);

    // The list belongs to the model, so it is copied while inspect() gives access to it.
    const std::vector<Reflection> list = physics->inspect(
        [](const RoomModel& m)
        {
            int n = 0;
            const Reflection* r = m.getImageSources().getReflections(n);
            return std::vector<Reflection>(r, r + n);
        });
    ASSERT_EQ(list.size(), 6u);
    // Each image has one coordinate mirrored on its wall's plane, for the ceiling 2 x 1.5 - 0.2 =
    // 2.8. The listener at (-0.5, -0.1, 0.7) does not enter: images are points in the room, not
    // offsets from the listener.
    const V src{0.3, 0.2, -0.4};
    const V images[6] = {{src.x, 3.0 - src.y, src.z},  {-4.0 - src.x, src.y, src.z},
                         {src.x, src.y, 5.0 - src.z},  {4.0 - src.x, src.y, src.z},
                         {src.x, src.y, -5.0 - src.z}, {src.x, -3.0 - src.y, src.z}};
    for (int i = 0; i < 6; ++i)
        expectNear(list[static_cast<std::size_t>(i)].position, images[i], 1e-5, "image");

    // Unregistered, the physics object hears nothing more.
    listener->removeListener(static_cast<Physics*>(physics.get()));
    listener->setPosition({4.0f, 4.0f, 4.0f});
    EXPECT_EQ(physics->inspect([](const RoomModel& m) { return m.getListenerPosition(); }),
              (Vector3{-0.5f, -0.1f, 0.7f}));
    listener->removeListener(static_cast<Spatialiser*>(s.get()));
    physics->removeSpatialiser(s.get());
}

// ---------------------------------------------------------------------------------------------------------
// Rendering: the reflections a registered spatialiser plays

namespace
{

/** A Hann pulse of 64 samples: smooth enough that the half-rate reflection path keeps its shape. */
std::vector<float> pulse()
{
    std::vector<float> p(64);
    // The half-sample shift makes the pulse symmetric, sample i equal to sample 63 - i, so its
    // centre of energy lies at 31.5.
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * (i + 0.5) / 64.0));
    return p;
}

/** Renders blocks of both spatialisers with the same input and returns, per output channel, wet - dry:
    the reflections alone. */
std::vector<std::vector<double>> reflectionsOnly(Spatialiser& wet, Spatialiser& dry,
                                                 const std::vector<float>& input)
{
    const int channels = wet.getNumOutputChannels();
    AudioBuffer<float> in(kBlock, 1), outWet(kBlock, channels), outDry(kBlock, channels);
    std::vector<std::vector<double>> diff(static_cast<std::size_t>(channels));
    for (std::size_t offset = 0; offset < input.size(); offset += kBlock)
    {
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(offset),
                  input.begin() + static_cast<std::ptrdiff_t>(offset + kBlock), in.channels[0]);
        // Both are rendered block by block in step, so their delays and fades are at the same
        // point whenever the outputs are subtracted.
        EXPECT_EQ(wet.process(in, outWet, 1, kBlock, 0), 0);
        EXPECT_EQ(wet.processPanners(outWet, outWet, kBlock), 0);
        EXPECT_EQ(dry.process(in, outDry, 1, kBlock, 0), 0);
        EXPECT_EQ(dry.processPanners(outDry, outDry, kBlock), 0);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kBlock; ++k)
                diff[static_cast<std::size_t>(c)].push_back(double(outWet.channels[c][k]) -
                                                            outDry.channels[c][k]);
    }
    return diff;
}

} // namespace

TEST_F(PhysicsTest, ReflectionsArriveAtTheirImageDistanceOver340AtTheirLevels)
{
    // One wall reflects at a time. Each reflection must appear delayed by |image - listener| / 340 s, at
    // level wall gain x scale x reflection level x presence x (1 / distance) x pan gain, halved by the
    // renderer's half-rate path.
    struct Case
    {
        int wall;
        V source;
        float scale, reflectionLevel;
        double presence;
    };
    // The first six cases take each wall once; the next two halve the scale and the reflection
    // level on the floor, and the last halves the presence.
    const Case cases[] = {
        {0, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0}, {1, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0},
        {2, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0}, {3, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0},
        {4, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0}, {5, {0.9, 0.4, -1.2}, 1.0f, 1.0f, 1.0},
        {5, {0.9, 0.4, -1.2}, 0.5f, 1.0f, 1.0}, {5, {0.9, 0.4, -1.2}, 1.0f, 0.5f, 1.0},
        {1, {4.5, 0.0, 0.0}, 1.0f, 1.0f, 0.5}, // source half a fade distance outside the presence box
    };
    // Away from the centre, so the walls differ in distance and direction and a swapped pair would
    // be noticed.
    const V listenerPos{0.2, -0.3, 0.1};
    // Outward normals and plane offsets of the walls of the 4 x 3 x 5 room at the origin.
    const V normals[6] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}};
    const double offsets[6] = {1.5, 2.0, 2.5, 2.0, 2.5, 1.5};
    const std::vector<float> p = pulse();
    // The pulse's own energy and its energy-weighted centre are the references for the gain and
    // the delay measured further down.
    double pulseEnergy = 0.0, pulseCentroid = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i)
    {
        pulseEnergy += double(p[i]) * p[i];
        pulseCentroid += double(i) * p[i] * p[i];
    }
    pulseCentroid /= pulseEnergy;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "wall " << c.wall << " scale " << c.scale << " level "
                                        << c.reflectionLevel << " presence " << c.presence);
        CoreError err = CoreError::UnknownError;
        auto listener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
        auto physics = makePhysics();
        auto wet = makeSpatialiser();
        auto dry = makeSpatialiser();
        listener->addListener(static_cast<Physics*>(physics.get()));
        // Both spatialisers follow the listener, otherwise their direct sound would differ and not
        // cancel.
        listener->addListener(static_cast<Spatialiser*>(wet.get()));
        listener->addListener(static_cast<Spatialiser*>(dry.get()));
        listener->setPosition(toF(listenerPos));
        for (Spatialiser* s : {wet.get(), dry.get()})
        {
            s->setPosition(toF(c.source));
            s->setReflectionLevel(c.reflectionLevel);
        }

        ASSERT_EQ(physics->addRoom(1), 0);
        ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
        // Only the wall under test gets a gain, so exactly one reflection is left and its delay
        // and level can be measured without overlap.
        float g[6] = {};
        g[c.wall] = 1.0f;
        // Record order: +y (wall 0), -y (5), +x (3), +z (2), -x (1), -z (4).
        ASSERT_EQ(
            physics->setRoomProperties(1, {1.0f, c.scale, g[0], g[5], g[3], g[2], g[1], g[4], 1.0f, 0.0f}),
            0);
        ASSERT_EQ(physics->addSpatialiser(wet.get()), 0);
        ASSERT_EQ(physics->update(), 0);
        ASSERT_EQ(wet->getNumReflections(), 1);

        // The independent expectation: the source mirrored on the wall's plane.
        const V n = normals[c.wall];
        // Moves the source by twice its distance to the plane along the outward normal. For the
        // floor and y = 0.4 the distance is 1.5 + 0.4 = 1.9, so the image lies at 0.4 - 3.8 =
        // -3.4.
        const V image = c.source + n * (2.0 * (offsets[c.wall] - dotV(n, c.source)));
        const V rel = image - listenerPos;
        const double distance = norm(rel);
        // The floor image is (0.7, -3.1, -1.3) from the listener, a distance of about 3.43, which
        // makes a delay of about 485 samples.
        const double delay = distance / 340.0 * kRate;
        // The azimuth counts from +z towards +x, so x comes first in the arctangent. The height of
        // the image changes its distance but not its panning.
        const auto [left, right] = stereoGains(std::atan2(rel.x, rel.z) * 180.0 / kPi);
        // The distance is held at 1 or more, so an image closer than that is not amplified.
        const double level = 0.5 * c.scale * c.reflectionLevel * c.presence / std::max(distance, 1.0);

        // Silence while the renderer fades in and the delay settles, then the pulse.
        const int settle = 40 * kBlock;
        // The 16 blocks after the pulse starts are 4096 samples. The farthest image, about 8.7
        // away in the last case, arrives after some 1230 samples, so the whole reflection is
        // captured.
        std::vector<float> input(static_cast<std::size_t>(settle + 16 * kBlock), 0.0f);
        std::copy(p.begin(), p.end(), input.begin() + settle);
        const auto diff = reflectionsOnly(*wet, *dry, input);

        const double expectedGain[2] = {level * left, level * right};
        double energyAll = 0.0, centroid = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            double e = 0.0;
            // Sums the energy per channel for the gain, and the energy-weighted time over both
            // channels for the delay, counted from the start of the pulse.
            for (std::size_t t = 0; t < diff[ch].size(); ++t)
            {
                const double v = diff[ch][t];
                e += v * v;
                centroid += (double(t) - settle) * v * v;
            }
            energyAll += e;
            // The root of the energy ratio is the gain whatever the arrival time, so level and
            // delay are checked independently. The small fixed term leaves room in a channel whose
            // expected gain is close to 0.
            EXPECT_NEAR(std::sqrt(e / pulseEnergy), expectedGain[ch], 0.005 * level + 1e-6)
                << "channel " << ch;
        }
        centroid /= energyAll;
        // Taking off the pulse's own centre leaves the delay alone. Delays are rarely whole
        // samples, and the centre of energy resolves fractions that a peak search would miss.
        EXPECT_NEAR(centroid - pulseCentroid, delay, 0.75) << "distance " << distance;

        // The listener holds pointers to all three objects, so they are taken off its list before
        // they are destroyed at the end of the round.
        for (auto* s : {static_cast<Spatialiser*>(wet.get()), static_cast<Spatialiser*>(dry.get())})
            listener->removeListener(s);
        listener->removeListener(static_cast<Physics*>(physics.get()));
        physics->removeSpatialiser(wet.get());
    }
}

TEST_F(PhysicsTest, FadeDistanceZeroGivesSilenceNotNaN)
{
    auto physics = makePhysics();
    auto wet = makeSpatialiser();
    auto dry = makeSpatialiser();
    for (Spatialiser* s : {wet.get(), dry.get()})
        s->setPosition({0.9f, 0.4f, -1.2f});
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
    // Source and listener are both well inside, so with fade distance 0 the ratio is 0 / 0. The
    // room must count as not holding them, and the presence must come out as 0.
    ASSERT_EQ(physics->setRoomProperties(1, {1, 1, 1, 1, 1, 1, 1, 1, 0.0f, 0}), 0);
    ASSERT_EQ(physics->addSpatialiser(wet.get()), 0);
    ASSERT_EQ(physics->update(), 0);
    EXPECT_EQ(wet->getNumReflections(), 0);
    EXPECT_EQ(wet->getCurrentRoomId(), 0);
    EXPECT_EQ(roomOf(*physics, 1).getPresence(), 0.0f);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(40 * kBlock);
    for (float& v : input)
        v = noise(rng);
    const auto diff = reflectionsOnly(*wet, *dry, input);
    // Without reflections both spatialisers do the same arithmetic, so the difference is exactly
    // 0. A NaN in either output would fail here too, as it equals nothing.
    for (const auto& channel : diff)
        for (double v : channel)
            ASSERT_EQ(v, 0.0);
    physics->removeSpatialiser(wet.get());
}

// ---------------------------------------------------------------------------------------------------------
// Threads

TEST_F(PhysicsTest, ConcurrentRoomChangesListenerMovesAndRenderingWhileUpdating)
{
    // The control host changes the room and the listener on its thread, a plug-in runs the update on its
    // audio thread, and another renders the spatialiser that the update feeds.
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<Physics> physics = CreatePhysicsUPtr(err, 1.0f);
    ASSERT_EQ(err, CoreError::NoError);
    // The listener callbacks are called directly on the host thread, without a listener object in
    // between.
    auto* notifications = dynamic_cast<AudioListenerImpl::Listener*>(physics.get());
    ASSERT_NE(notifications, nullptr);
    auto s = makeSpatialiser(PannerType::Ambisonic, AmbisonicsFormat::AmbixFirstOrder);
    s->setReflectionOrder(3);
    s->setPosition({0.5f, 0.2f, -1.0f});
    ASSERT_EQ(physics->addRoom(1), 0);
    ASSERT_EQ(physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox), 0);
    ASSERT_EQ(physics->addSpatialiser(s.get()), 0);

    // The updater alone sets this, after its 300 rounds; the host and the rendering loop run until
    // then, so the three overlap for the whole test.
    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                const float f = 0.5f + 0.5f * static_cast<float>(i % 10) / 10.0f;
                // A fade distance of 10 keeps the source held by room 1 through each change of its
                // width, which runs from 3 to 4.8.
                physics->setRoomProperties(1, {f, 1.0f, f, 1, 1, f, 1, 1, 10.0f, 0});
                physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, kFront, kUp, {4.0f * f + 1.0f, 3.0f, 5.0f});
                physics->setRoomParameters(1, f, 1, 1, f, 1, 1);
                physics->setRoomReflectionParameters(1, 1.0f, f);
                // Room 2 comes and goes within one pass, so the list of rooms changes length while
                // updates may be reading it.
                physics->addRoom(2);
                physics->setRoomGeometry(2, {1.0f, 0.0f, 0.0f}, kFront, kUp, kShoebox);
                physics->removeRoom(2);
                notifications->onPositionChanged({0.1f * f, 0.0f, 0.0f});
                notifications->onRotationChanged(QLQuat{});
            }
        });
    std::thread updater(
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                physics->addSpatialiser(s.get()); // forces the recomputation
                physics->update();
            }
            done.store(true);
        });

    // Four channels match the first-order ambiX output of the spatialiser.
    AudioBuffer<float> in(kBlock, 1), out(kBlock, 4);
    for (int k = 0; k < kBlock; ++k)
        in.channels[0][k] = std::sin(0.05f * static_cast<float>(k));
    bool finite = true;
    for (int b = 0; !done.load(); ++b)
    {
        // The source is moved on the rendering thread while the updater may be registering it with
        // its position.
        s->setPosition({0.5f + 0.1f * std::sin(0.1f * static_cast<float>(b)), 0.2f, -1.0f});
        s->process(in, out, 1, kBlock, 0);
        s->processPanners(out, out, kBlock);
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < kBlock; ++k)
                finite = finite && std::isfinite(out.channels[c][k]);
    }
    // The updater ends by itself and sets done on the way out, which lets the host finish.
    updater.join();
    host.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(s->getNumReflections(), 0);
    // s is declared after physics and destroyed first, so physics must let go of it here.
    physics->removeSpatialiser(s.get());
}
