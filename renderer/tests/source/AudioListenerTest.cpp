/*
 * Pins down the audio listener: what the factory accepts, how positions and rotations are
 * converted and stored, which inputs are ignored or clamped, and who is notified in what order.
 * The tests drive an AudioListenerImpl and attach Recorder objects, which keep the values they
 * receive and append tagged entries to a log that several recorders can share. The values show
 * what was sent, the log shows the order across recorders. Physics objects take a separate route,
 * since the listener must first find their notification base.
 */
#include "renderer/AudioListener.h"
#include "renderer/Physics.h"
#include "source/AudioListenerImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using namespace QLN;

namespace
{

// NaN fails every ordered comparison, so a check such as "scale <= 0" lets it through. Infinity
// passes as a positive number. Both therefore need their own cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** Records every notification it gets, tagged with its name, into a shared log. */
struct Recorder : AudioListenerImpl::Listener
{
    // The log is held by reference and must outlive the recorder, so the tests declare it first.
    Recorder(std::string tag, std::vector<std::string>& sharedLog) : name(std::move(tag)), log(sharedLog) {}

    void onPositionChanged(const Vector3& p) override
    {
        positions.push_back(p);
        log.push_back(name + ":position");
    }
    void onRotationChanged(const QLQuat& q) override
    {
        rotations.push_back(q);
        log.push_back(name + ":rotation");
    }
    void onWorldScaleChanged(float s) override
    {
        scales.push_back(s);
        log.push_back(name + ":scale");
    }

    std::string name;
    // Shared between recorders, so that entries from different ones line up in the order of the
    // calls.
    std::vector<std::string>& log;
    std::vector<Vector3> positions;
    std::vector<QLQuat> rotations;
    std::vector<float> scales;
};

/** The physics operations doing nothing: the listener only registers the object. */
struct NoRooms : Physics
{
    int update() override { return 0; }
    void reserved() override {}
    int addSpatialiser(Spatialiser*) override { return 0; }
    int removeSpatialiser(Spatialiser*) override { return 0; }
    int setRoomReflectionParameters(int, float, float) override { return 0; }
    int setRoomParameters(int, float, float, float, float, float, float) override { return 0; }
    int addRoom(int) override { return 0; }
    int removeRoom(int) override { return 0; }
    int setRoomGeometry(int, const Vector3&, const Vector3&, const Vector3&, const Vector3&) override
    {
        return 0;
    }
    int setRoomProperties(int, const RoomProperties&) override { return 0; }
};

/** A physics object as the rooms implementation is: the interface plus the notification base. */
struct PhysicsWithListener : NoRooms, Recorder
{
    using Recorder::Recorder;
};

/** A physics object without a notification base: it cannot be registered. */
struct PlainPhysics : NoRooms
{
};

// The factory hands out the interface type. release() gives up that ownership and the new pointer
// takes it over, so the object keeps exactly one owner. The static_cast is unchecked and relies on
// the factory building an AudioListenerImpl. A failed creation is only recorded by the EXPECT, and
// the caller then gets a null pointer.
std::unique_ptr<AudioListenerImpl> makeListener(float speed = 340.0f, float scale = 1.0f)
{
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<AudioListener> l = CreateAudioListenerUPtr(err, speed, scale);
    EXPECT_EQ(err, CoreError::NoError);
    return std::unique_ptr<AudioListenerImpl>(static_cast<AudioListenerImpl*>(l.release()));
}

// With the default tolerance of 0 the comparison is exact, though -0 still equals 0. Tests whose
// values go through sines and square roots pass 1e-6.
void expectVector(const Vector3& v, float x, float y, float z, float tolerance = 0.0f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

} // namespace

TEST(AudioListenerFactory, SuccessResetsTheCodeAndKeepsTheSpeedOfSoundUnclamped)
{
    // Starts from an error code, so a factory that leaves the code untouched on success is caught.
    CoreError err = CoreError::BadSampleRate;
    AudioListener* raw = QLN_CreateAudioListener(&err, 5.0f, 1.0f);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(err, CoreError::NoError);
    // 5 lies below the minimum of 10 that setSpeedOfSound enforces, and the 20000 further down
    // lies above its maximum of 6000. The factory applies neither limit.
    EXPECT_EQ(raw->getSpeedOfSound(), 5.0f);
    EXPECT_FLOAT_EQ(raw->getSpeedOfSoundInverse(), 0.2f);
    EXPECT_EQ(raw->getWorldScale(), 1.0f);
    EXPECT_EQ(raw->getWorldScaleInverse(), 1.0f);
    delete raw;

    err = CoreError::BadSampleRate;
    std::unique_ptr<AudioListener> owned = CreateAudioListenerUPtr(err, 20000.0f, 4.0f);
    ASSERT_TRUE(owned);
    EXPECT_EQ(err, CoreError::NoError);
    EXPECT_EQ(owned->getSpeedOfSound(), 20000.0f);
    EXPECT_EQ(owned->getWorldScaleInverse(), 0.25f);
}

TEST(AudioListenerFactory, ScalesAndSpeedsThatAreNotPositiveGiveZeroOrLess)
{
    struct Case
    {
        float speed;
        float scale;
    };
    // An infinite scale is refused although it is positive: its inverse would be 0.
    const Case cases[] = {{340.0f, 0.0f}, {340.0f, -1.0f}, {340.0f, kNaN}, {340.0f, kInf},
                          {0.0f, 1.0f},   {-340.0f, 1.0f}, {kNaN, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " scale " << c.scale);
        // Preset to the opposite of the expected result, and again before the second factory, so
        // each one has to write the code itself.
        CoreError err = CoreError::NoError;
        EXPECT_EQ(QLN_CreateAudioListener(&err, c.speed, c.scale), nullptr);
        EXPECT_EQ(err, CoreError::ZeroOrLess);
        err = CoreError::NoError;
        EXPECT_FALSE(CreateAudioListenerUPtr(err, c.speed, c.scale));
        EXPECT_EQ(err, CoreError::ZeroOrLess);
    }
}

TEST(AudioListener, StartsAtTheOriginFacingForwardWithTheVersionNumbers)
{
    auto l = makeListener();
    expectVector(l->getPosition(), 0, 0, 0);
    EXPECT_EQ(l->getRotation(), (QLQuat{0, 0, 0, 1}));
    expectVector(l->getForwardVector(), 0, 0, 1);
    expectVector(l->getUpVector(), 0, 1, 0);
    EXPECT_EQ(l->getVersionMajor(), 2);
    EXPECT_EQ(l->getVersionMinor(), 0);
    EXPECT_EQ(l->getVersionPatch(), 0);
    EXPECT_EQ(l->getVersionBuild(), 20181205);
    // Must stop the test on null, because building a std::string from a null pointer is undefined.
    // The pattern has to match the whole text: twelve lower-case hex digits and then a literal
    // plus sign.
    ASSERT_NE(l->getVersionHash(), nullptr);
    EXPECT_TRUE(std::regex_match(std::string(l->getVersionHash()), std::regex("[0-9a-f]{12}\\+")))
        << l->getVersionHash();
}

TEST(AudioListener, PositionsAreStoredAndNotifiedInEngineUnits)
{
    std::vector<std::string> log;
    Recorder r("r", log);
    auto l = makeListener(340.0f, 2.0f);
    l->addListener(&r);

    // Divided by the scale of 2 this gives (1, 2, 3). Scales that are powers of two keep the
    // results exact, which the zero tolerance needs.
    l->setPosition({2.0f, 4.0f, 6.0f});
    expectVector(l->getPosition(), 1, 2, 3);
    ASSERT_EQ(r.positions.size(), 1u);
    expectVector(r.positions[0], 1, 2, 3);

    // A new scale rescales neither the stored position nor what was sent; later positions use it.
    l->setWorldScale(4.0f);
    expectVector(l->getPosition(), 1, 2, 3);
    expectVector(r.positions[0], 1, 2, 3);
    ASSERT_EQ(r.scales.size(), 1u);
    EXPECT_EQ(r.scales[0], 4.0f);
    EXPECT_EQ(l->getWorldScale(), 4.0f);
    EXPECT_EQ(l->getWorldScaleInverse(), 0.25f);
    // At scale 4 this is (1, 2, -3); the old scale of 2 would give (2, 4, -6).
    l->setPosition({4.0f, 8.0f, -12.0f});
    expectVector(l->getPosition(), 1, 2, -3);
    ASSERT_EQ(r.positions.size(), 2u);
    expectVector(r.positions[1], 1, 2, -3);
}

TEST(AudioListener, UnusableValuesAreIgnoredWithoutNotification)
{
    std::vector<std::string> log;
    Recorder r("r", log);
    auto l = makeListener();
    l->addListener(&r);
    l->setPosition({1.0f, 2.0f, 3.0f});
    // A yaw of 60 degrees: sin 30 = 0.5 and cos 30 = 0.8660254. It has unit length, so it can be
    // compared exactly at the end.
    l->setRotation(QLQuat{0.0f, 0.5f, 0.0f, 0.8660254f});
    log.clear();

    for (float bad : {kNaN, kInf, -kInf})
    {
        // One unusable component rejects the whole position: y and z must not become 0 either.
        l->setPosition({bad, 0.0f, 0.0f});
        l->setRotation(QLQuat{0.0f, bad, 0.0f, 1.0f});
        l->setRotationEuler({0.0f, bad, 0.0f});
        l->setRotation(Vector3{bad, 0.0f, 1.0f}, Vector3{0.0f, 1.0f, 0.0f});
        l->setWorldScale(bad);
    }
    l->setWorldScale(0.0f);
    l->setWorldScale(-2.0f);
    // A huge position overflows when divided by a tiny scale: also ignored.
    l->setWorldScale(1e-30f);
    // 1e-30 is positive and finite, so it is accepted and leaves a scale entry. That entry is
    // removed before the position call, which must add none: 1e30 / 1e-30 = 1e60 is far beyond the
    // float range.
    log.clear();
    l->setPosition({1e30f, 0.0f, 0.0f});

    EXPECT_TRUE(log.empty());
    expectVector(l->getPosition(), 1, 2, 3);
    EXPECT_EQ(l->getRotation(), (QLQuat{0.0f, 0.5f, 0.0f, 0.8660254f}));
    EXPECT_EQ(l->getWorldScale(), 1e-30f);
}

TEST(AudioListener, SpeedOfSoundIsClampedAndNotNotified)
{
    std::vector<std::string> log;
    Recorder r("r", log);
    auto l = makeListener();
    l->addListener(&r);

    struct Case
    {
        float given;
        float stored;
    };
    const Case cases[] = {
        {5.0f, 10.0f}, {10000.0f, 6000.0f}, {343.0f, 343.0f}, {-1.0f, 10.0f}, {kInf, 6000.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        // The setter returns the inverse of the speed it stored, not of the one given: 5 is raised
        // to 10 and returns 0.1.
        const float inverse = l->setSpeedOfSound(c.given);
        EXPECT_EQ(l->getSpeedOfSound(), c.stored);
        EXPECT_EQ(inverse, 1.0f / c.stored);
        EXPECT_EQ(l->getSpeedOfSoundInverse(), 1.0f / c.stored);
    }
    // The loop ended at 6000, so the speed goes back to 10 before the NaN call.
    EXPECT_FLOAT_EQ(l->setSpeedOfSound(5.0f), 0.1f);
    // NaN keeps the last value.
    EXPECT_FLOAT_EQ(l->setSpeedOfSound(kNaN), 0.1f);
    EXPECT_EQ(l->getSpeedOfSound(), 10.0f);
    EXPECT_TRUE(log.empty());
}

TEST(AudioListener, RotationsFromEulerAnglesAndLookVectors)
{
    std::vector<std::string> log;
    Recorder r("r", log);
    auto l = makeListener();
    l->addListener(&r);

    // Yaw 90 degrees: q = (0, sin 45, 0, cos 45), which turns the forward vector to +x.
    l->setRotationEuler({0.0f, 90.0f, 0.0f});
    const double h = std::sqrt(0.5);
    QLQuat q = l->getRotation();
    EXPECT_NEAR(q.x, 0.0, 1e-6);
    EXPECT_NEAR(q.y, h, 1e-6);
    EXPECT_NEAR(q.z, 0.0, 1e-6);
    EXPECT_NEAR(q.w, h, 1e-6);
    expectVector(l->getForwardVector(), 1, 0, 0, 1e-6f);
    expectVector(l->getUpVector(), 0, 1, 0, 1e-6f);

    // Pitch 90 degrees (x) tips the forward vector down to -y in this frame.
    l->setRotationEuler({90.0f, 0.0f, 0.0f});
    expectVector(l->getForwardVector(), 0, -1, 0, 1e-6f);
    expectVector(l->getUpVector(), 0, 0, 1, 1e-6f);

    // The look rotation facing +x with y up is the yaw of 90 degrees again.
    l->setRotation(Vector3{1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f});
    q = l->getRotation();
    // Also fixes the sign: the negated quaternion is the same rotation but would fail here.
    EXPECT_NEAR(q.y, h, 1e-6);
    EXPECT_NEAR(q.w, h, 1e-6);

    // A unit quaternion is stored and notified exactly as given (one of another length at unit length).
    const QLQuat given{0.1f, 0.2f, 0.3f, 0.9273618f};
    l->setRotation(given);
    EXPECT_EQ(l->getRotation(), given);

    // Two Euler calls, one look rotation and one quaternion: each sends one notification, so the
    // last has index 3.
    ASSERT_EQ(r.rotations.size(), 4u);
    EXPECT_EQ(r.rotations[3], given);
    EXPECT_TRUE(r.positions.empty());
}

TEST(AudioListener, RegistrationKeepsOrderAndDuplicates)
{
    std::vector<std::string> log;
    Recorder a("a", log), b("b", log);
    auto l = makeListener();

    l->addListener(&a);
    l->addListener(&b);
    l->addListener(&a);
    l->setPosition({1, 0, 0});
    EXPECT_EQ(log, (std::vector<std::string>{"a:position", "b:position", "a:position"}));

    // Removing a once takes its first entry: b then a remain.
    log.clear();
    l->removeListener(&a);
    l->setWorldScale(2.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"b:scale", "a:scale"}));

    // Removing something never added changes nothing.
    Recorder stranger("x", log);
    log.clear();
    l->removeListener(&stranger);
    // The casts choose the overload; a bare nullptr would be ambiguous.
    l->removeListener(static_cast<Spatialiser*>(nullptr));
    l->removeListener(static_cast<Physics*>(nullptr));
    l->setRotation(QLQuat{});
    EXPECT_EQ(log, (std::vector<std::string>{"b:rotation", "a:rotation"}));

    // The entries left are b, a. Removing each once empties the list, so the next position reaches
    // nobody.
    l->removeListener(&a);
    l->removeListener(&b);
    log.clear();
    l->setPosition({0, 0, 0});
    EXPECT_TRUE(log.empty());
}

TEST(AudioListener, PhysicsObjectsRegisterThroughTheirNotificationBase)
{
    std::vector<std::string> log;
    PhysicsWithListener physics("physics", log);
    PlainPhysics plain;
    auto l = makeListener();

    // The call passes only the Physics interface, so whether the object also has a notification
    // base shows only at run time.
    l->addListener(static_cast<Physics*>(&physics));
    l->addListener(static_cast<Physics*>(&plain)); // has no notification base: ignored
    l->addListener(static_cast<Physics*>(nullptr));
    // Of the three calls only the first registers anything.
    EXPECT_EQ(l->getNumListeners(), 1);
    l->setPosition({0, 0, 5});
    ASSERT_EQ(physics.positions.size(), 1u);
    expectVector(physics.positions[0], 0, 0, 5);

    l->removeListener(static_cast<Physics*>(&plain));
    EXPECT_EQ(l->getNumListeners(), 1);
    // Removal by the Physics pointer must find the same entry that registration made, or the
    // listener would keep notifying the object after its end.
    l->removeListener(static_cast<Physics*>(&physics));
    EXPECT_EQ(l->getNumListeners(), 0);
}
