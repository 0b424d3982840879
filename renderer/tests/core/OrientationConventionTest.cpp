// The suite's orientation convention (renderer/ORIENTATION.md), statement by statement: world axes and
// the senses of yaw, pitch and roll, which classes turn the scene and which the listener, the channel
// order and normalisation of each format, quaternions taken at unit length, and the whole chain heard
// at the ears. Expected values come from an axis-angle rotation (Rodrigues' formula) and the closed-form
// spherical harmonics of the test support, never from the engine's own quaternion maths.

#include "ambisonics/AmbiDecoderImpl.h"
#include "geometry/QLQuat.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiDecoder.h"
#include "renderer/AmbiFocus.h"
#include "renderer/AmbiRotator.h"
#include "renderer/AmbiTransformation.h"
#include "renderer/AudioListener.h"
#include "renderer/Spatialiser.h"
#include "testsupport/AmbiProcessorReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace QLN;
namespace ref = AmbiProcessorReference;

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using D3 = std::array<double, 3>;

constexpr D3 kRightAxis = {1, 0, 0}; // pitch
constexpr D3 kUpAxis = {0, 1, 0};    // yaw
constexpr D3 kFrontAxis = {0, 0, 1}; // roll

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

/** v turned by angle (radians) about the unit axis k: v cos a + (k x v) sin a + k (k . v)(1 - cos a). */
D3 turn(const D3& k, double angle, const D3& v)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const D3 kxv = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    D3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
    return r;
}

/** The quaternion of a turn about a unit axis: (k sin(a / 2), cos(a / 2)). */
QLQuat axisAngle(const D3& k, double angle)
{
    const double s = std::sin(angle / 2);
    return {static_cast<float>(k[0] * s), static_cast<float>(k[1] * s), static_cast<float>(k[2] * s),
            static_cast<float>(std::cos(angle / 2))};
}

QLQuat yawDegrees(double degrees)
{
    return axisAngle(kUpAxis, radians(degrees));
}

void expectNear(const Vector3& v, const D3& expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(v.x, expected[0], tolerance) << what;
    EXPECT_NEAR(v.y, expected[1], tolerance) << what;
    EXPECT_NEAR(v.z, expected[2], tolerance) << what;
}

/** The object a factory made; err is read after the factory has set it. */
template <typename T> std::unique_ptr<T> made(std::unique_ptr<T> object, const CoreError& err)
{
    EXPECT_EQ(err, CoreError::NoError);
    return object;
}

std::unique_ptr<Spatialiser> makeAmbisonicSpatialiser(AmbisonicsFormat format)
{
    CoreError err = CoreError::UnknownError;
    auto s = CreateSpatialiserUPtr(err, kRate, kBlock, nullptr, PannerType::Ambisonic, PannerType::Ambisonic,
                                   format, AmbisonicsFormat::AmbixFirstOrder);
    EXPECT_EQ(err, CoreError::NoError);
    if (s)
    {
        s->setRoomEnabled(false);
        s->setDopplerEnabled(false);
        s->setAttenuationMode(2);
    }
    return s;
}

/** The spatialiser's channels for a mono input, block by block. */
std::vector<std::vector<float>> spatialise(Spatialiser& s, const std::vector<float>& input)
{
    const int channels = s.getNumOutputChannels();
    AudioBuffer<float> in(kBlock, 1), out(kBlock, channels);
    std::vector<std::vector<float>> result(static_cast<std::size_t>(channels));
    for (std::size_t offset = 0; offset < input.size(); offset += kBlock)
    {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, input.size() - offset));
        std::copy(input.begin() + offset, input.begin() + offset + n, in.channels[0]);
        EXPECT_EQ(s.process(in, out, 1, n, 0), 0);
        EXPECT_EQ(s.processPanners(out, out, n), 0);
        for (int c = 0; c < channels; ++c)
            result[c].insert(result[c].end(), out.channels[c], out.channels[c] + n);
    }
    return result;
}

/** Runs a block processor (out, in, n) over whole signals in blocks. */
std::vector<std::vector<float>>
blockwise(const std::vector<std::vector<float>>& input, int outputChannels,
          const std::function<void(AudioBuffer<float>&, AudioBuffer<float>&, int)>& run)
{
    const int inputChannels = static_cast<int>(input.size());
    const std::size_t length = input[0].size();
    AudioBuffer<float> in(kBlock, inputChannels), out(kBlock, outputChannels);
    std::vector<std::vector<float>> result(static_cast<std::size_t>(outputChannels));
    for (std::size_t offset = 0; offset < length; offset += kBlock)
    {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, length - offset));
        for (int c = 0; c < inputChannels; ++c)
            std::copy(input[c].begin() + offset, input[c].begin() + offset + n, in.channels[c]);
        run(out, in, n);
        for (int c = 0; c < outputChannels; ++c)
            result[c].insert(result[c].end(), out.channels[c], out.channels[c] + n);
    }
    return result;
}

/** count directions drawn uniformly over the sphere, as the harmonics see them. */
std::vector<ref::Direction> randomDirections(std::mt19937& rng, int count)
{
    std::vector<ref::Direction> d;
    for (int i = 0; i < count; ++i)
        d.push_back(ref::fromWorld(ref::randomUnitVector(rng)));
    return d;
}

/** The configurator point (x right, y front, z up) whose feed is largest once the decoder's first block
    has faded in. */
Vector3 loudestPoint(AmbiDecoderImpl& decoder, const AudioBuffer<float>& input)
{
    AudioBuffer<float> feeds(kBlock, decoder.getNumPoints());
    for (int block = 0; block < 2; ++block)
        EXPECT_EQ(decoder.process(input, feeds, input.numChannels, kBlock), CoreError::NoError);
    int loudest = 0;
    for (int p = 1; p < feeds.numChannels; ++p)
        if (feeds.channels[p][kBlock - 1] > feeds.channels[loudest][kBlock - 1])
            loudest = p;
    return decoder.getPointPosition(loudest);
}

// ------------------------------------------------------------------------------------------ frame and Euler

// Axes: x right, y up, z forward. Azimuth positive to the right, elevation positive upwards.
TEST(OrientationConvention, WorldAxesAzimuthAndElevation)
{
    struct Case
    {
        Vector3 direction;
        float azimuth, elevation;
    };
    const Case cases[] = {{{0, 0, 1}, 0, 0},    {{1, 0, 0}, 90, 0}, {{-1, 0, 0}, -90, 0},
                          {{0, 0, -1}, 180, 0}, {{0, 1, 0}, 0, 90}, {{0, -1, 0}, 0, -90}};
    for (const Case& c : cases)
    {
        const Aed a = relativePolarPosition(c.direction, Vector3{}, QLQuat{});
        EXPECT_NEAR(a.azimuth, c.azimuth, 1e-4);
        EXPECT_NEAR(a.elevation, c.elevation, 1e-4);
        // positionFromPolar is the inverse for the unturned listener.
        const Vector3 back = positionFromPolar({c.azimuth, c.elevation, 1.0f}, Vector3{});
        expectNear(back, {c.direction.x, c.direction.y, c.direction.z}, 1e-6, "from polar");
    }
}

// Positive yaw turns the head to the right, positive pitch tips it down, positive roll leans its top to
// the left: each is the turn about +y, +x, +z of Rodrigues' formula, in radians in QLQuat::fromEuler
// and in degrees at the listener.
TEST(OrientationConvention, SensesOfYawPitchAndRoll)
{
    struct Case
    {
        const char* name;
        Vector3 eulerDegrees; // pitch, yaw, roll
        D3 axis;
        D3 forward, up; // for 90 degrees, in words
    };
    const Case cases[] = {
        {"yaw +90: the nose turns right", {0, 90, 0}, kUpAxis, {1, 0, 0}, {0, 1, 0}},
        {"pitch +90: the nose tips down", {90, 0, 0}, kRightAxis, {0, -1, 0}, {0, 0, 1}},
        {"roll +90: the top leans left", {0, 0, 90}, kFrontAxis, {0, 0, 1}, {-1, 0, 0}},
    };
    CoreError err = CoreError::UnknownError;
    auto listener = made(CreateAudioListenerUPtr(err, 343.0f, 1.0f), err);
    for (const Case& c : cases)
    {
        for (double degrees : {90.0, 30.0, -45.0})
        {
            const double k = degrees / 90.0;
            const Vector3 e{c.eulerDegrees.x * static_cast<float>(k),
                            c.eulerDegrees.y * static_cast<float>(k),
                            c.eulerDegrees.z * static_cast<float>(k)};
            listener->setRotationEuler(e);
            const double a = radians(degrees);
            const std::string what = std::string(c.name) + " at " + std::to_string(degrees);
            expectNear(listener->getForwardVector(), turn(c.axis, a, kFrontAxis), 1e-6, what);
            expectNear(listener->getUpVector(), turn(c.axis, a, kUpAxis), 1e-6, what);
            const QLQuat q =
                QLQuat::fromEuler(e.x * kDegreesToRadians, e.y * kDegreesToRadians, e.z * kDegreesToRadians);
            expectNear(q.forward(), turn(c.axis, a, kFrontAxis), 1e-6, what);
        }
        listener->setRotationEuler(c.eulerDegrees);
        expectNear(listener->getForwardVector(), c.forward, 1e-6, c.name);
        expectNear(listener->getUpVector(), c.up, 1e-6, c.name);
    }
}

// fromEuler(pitch, yaw, roll) turns by roll first, then pitch, then yaw (world axes): the look direction
// of (pitch, yaw, 0) has azimuth yaw and elevation -pitch.
TEST(OrientationConvention, EulerOrderRollThenPitchThenYaw)
{
    std::mt19937 rng(16);
    std::uniform_real_distribution<double> angle(-1.5, 1.5);
    for (int i = 0; i < 20; ++i)
    {
        const double p = angle(rng), y = angle(rng), r = angle(rng);
        const QLQuat q =
            QLQuat::fromEuler(static_cast<float>(p), static_cast<float>(y), static_cast<float>(r));
        for (const D3& v : {kRightAxis, kUpAxis, kFrontAxis})
        {
            const D3 expected = turn(kUpAxis, y, turn(kRightAxis, p, turn(kFrontAxis, r, v)));
            expectNear(
                q.rotate({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])}),
                expected, 2e-6, "rotate");
        }
        const Vector3 look = QLQuat::fromEuler(static_cast<float>(p), static_cast<float>(y), 0.0f).forward();
        const Aed a = directionToAed(look);
        EXPECT_NEAR(a.azimuth, y * 180.0 / kPi, 1e-3);
        EXPECT_NEAR(a.elevation, -p * 180.0 / kPi, 1e-3);
    }
}

// The listener's quaternion is its head in the world: a source is heard in the direction conjugate(q) d.
// Turning the head left by 30 degrees puts a frontal source 30 degrees to the right.
TEST(OrientationConvention, ListenerRotationIsTheHeadInTheWorld)
{
    CoreError err = CoreError::UnknownError;
    auto listener = made(CreateAudioListenerUPtr(err, 343.0f, 1.0f), err);
    auto s = makeAmbisonicSpatialiser(AmbisonicsFormat::AmbixThirdOrder);
    ASSERT_TRUE(s);
    listener->addListener(s.get());
    s->setPosition({0.0f, 0.0f, 2.0f});

    listener->setRotationEuler({0.0f, -30.0f, 0.0f});
    Aed a = s->getRelativePosition();
    EXPECT_NEAR(a.azimuth, 30.0f, 1e-4);
    EXPECT_NEAR(a.elevation, 0.0f, 1e-4);
    EXPECT_NEAR(a.distance, 2.0f, 1e-5);

    // Any rotation: the heard direction is the world direction turned back by the head's turn.
    std::mt19937 rng(3);
    for (int i = 0; i < 10; ++i)
    {
        const Vector3 axis = ref::randomUnitVector(rng);
        const D3 k = {axis.x, axis.y, axis.z};
        const double angle = std::uniform_real_distribution<double>(-kPi, kPi)(rng);
        const Vector3 p = ref::randomUnitVector(rng);
        listener->setRotation(axisAngle(k, angle));
        s->setPosition(p);
        const D3 heard = turn(k, -angle, {p.x, p.y, p.z});
        a = s->getRelativePosition();
        const Aed expected = directionToAed(
            {static_cast<float>(heard[0]), static_cast<float>(heard[1]), static_cast<float>(heard[2])});
        EXPECT_NEAR(a.elevation, expected.elevation, 1e-3);
        if (std::fabs(expected.elevation) < 85.0f)
        {
            EXPECT_NEAR(std::remainder(a.azimuth - expected.azimuth, 360.0f), 0.0f, 1e-3);
        }
    }

    // Look vectors of any length give the same head: facing +x (yaw +90 degrees) at unit length.
    listener->setRotation(Vector3{2.0f, 0.0f, 0.0f}, Vector3{0.0f, 3.0f, 0.0f});
    const QLQuat look = listener->getRotation();
    const QLQuat yaw90 = yawDegrees(90);
    EXPECT_NEAR(look.x, yaw90.x, 1e-6);
    EXPECT_NEAR(look.y, yaw90.y, 1e-6);
    EXPECT_NEAR(look.z, yaw90.z, 1e-6);
    EXPECT_NEAR(look.w, yaw90.w, 1e-6);
    listener->removeListener(s.get());
}

// ------------------------------------------------------------------------------------------ formats

// What the ambisonic panner writes for one source, format by format: ACN order with SN3D for ambiX,
// W X Y Z R S T U V with W / sqrt(2) for FuMa, and the hybrid order and weights with the azimuth
// measured from the side. A source on the right makes the ambiX Y (ACN 1) negative.
TEST(OrientationConvention, ChannelOrderAndNormalisationPerFormat)
{
    const float azimuth = 30.0f, elevation = 10.0f;
    for (int format : {0, 1, 2, 3, 4, 5, 6, 7})
    {
        SCOPED_TRACE(format);
        auto s = makeAmbisonicSpatialiser(AmbisonicsFormat(format));
        ASSERT_TRUE(s);
        s->setPolarPosition(azimuth, elevation, 1.0f);
        const auto out = spatialise(*s, std::vector<float>(3 * kBlock, 1.0f));
        std::vector<double> expected =
            ref::encode(format == 6 ? 7 : format, ref::fromDegrees(azimuth, elevation));
        if (format == 6) // ACN 0 to 5, 7 and 8: the second order without its m = 0 harmonic
        {
            expected.resize(9);
            expected.erase(expected.begin() + 6);
        }
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t c = 0; c < expected.size(); ++c)
            EXPECT_NEAR(out[c].back(), expected[c], 1e-5) << "channel " << c;
        if (format >= 4)
        {
            EXPECT_LT(out[1].back(), -0.4f);
        }
    }
}

// ------------------------------------------------------------------------------------------ who turns what

// AmbiRotator and AmbiTransformation on ambiX turn the scene: a source in direction d comes out in
// direction R(q) d, so a positive yaw moves a frontal source to the right. The hybrid rotator turns the
// other way for the same quaternion: a positive yaw moves the frontal source to the left.
TEST(OrientationConvention, RotatorAndTransformationTurnTheScene)
{
    std::mt19937 rng(7);
    const std::vector<ref::Direction> directions = randomDirections(rng, kBlock);
    for (int format : {4, 5, 7})
        for (bool transformation : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << "format " << format << (transformation ? " transformation" : " rotator"));
            CoreError err = CoreError::UnknownError;
            std::unique_ptr<AmbiRotator> rotator;
            std::unique_ptr<AmbiTransformation> transform;
            if (transformation)
                transform =
                    made(CreateAmbiTransformationUPtr(err, ref::fmt(format),
                                                      ref::fmt(format == 4 ? 5 : format), kRate, kBlock),
                         err);
            else
                rotator = made(CreateAmbiRotatorUPtr(err, kBlock, ref::fmt(format)), err);
            const int inChannels = ref::channelsOf(format);
            const int outFormat = transformation && format == 4 ? 5 : format;
            const int outChannels = ref::channelsOf(outFormat);

            for (int trial = 0; trial < 5; ++trial)
            {
                const Vector3 axis = ref::randomUnitVector(rng);
                const D3 k = {axis.x, axis.y, axis.z};
                const double angle = std::uniform_real_distribution<double>(-kPi, kPi)(rng);
                const QLQuat q = axisAngle(k, angle);
                AudioBuffer<float> in(kBlock, inChannels), out(kBlock, outChannels);
                ref::fillEncoded(in, format, directions);
                if (transformation)
                    transform->setRotation(q, true);
                else
                    rotator->setRotation(q);
                // The second block with the same rotation carries the steady matrix.
                for (int block = 0; block < 2; ++block)
                    ASSERT_EQ(transformation ? transform->process(out, in, kBlock)
                                             : rotator->process(out, in, kBlock),
                              CoreError::NoError);
                for (int i = 0; i < kBlock; i += 17)
                {
                    const ref::Direction d = directions[static_cast<std::size_t>(i)];
                    // Back to a world vector, turned by the independent rotation.
                    const D3 v = {-std::sin(d.phi) * std::cos(d.e), std::sin(d.e),
                                  std::cos(d.phi) * std::cos(d.e)};
                    const D3 r = turn(k, angle, v);
                    const auto expected = ref::encode(format, ref::fromWorld(r[0], r[1], r[2]));
                    for (int c = 0; c < inChannels; ++c)
                        ASSERT_NEAR(out.channels[c][i], expected[static_cast<std::size_t>(c)], 2e-4)
                            << "sample " << i << " channel " << c;
                }
            }
        }

    // In words: a frontal source under yaw +90 degrees; the hybrid rotator uses the yaw alone, so pitch
    // and roll leave its field where it was.
    struct Case
    {
        int format;
        QLQuat rotation;
        float heardAzimuth;
    };
    const Case cases[] = {{7, yawDegrees(90), 90.0f},
                          {1, yawDegrees(90), -90.0f},
                          {1, axisAngle(kRightAxis, radians(40)), 0.0f},
                          {1, axisAngle(kFrontAxis, radians(-25)), 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", heard at " << c.heardAzimuth);
        CoreError err = CoreError::UnknownError;
        auto rotator = made(CreateAmbiRotatorUPtr(err, kBlock, ref::fmt(c.format)), err);
        const int channels = ref::channelsOf(c.format);
        AudioBuffer<float> in(kBlock, channels), out(kBlock, channels);
        ref::fillEncoded(in, c.format, std::vector<ref::Direction>(kBlock, ref::fromDegrees(0, 0)));
        rotator->setRotation(c.rotation);
        for (int block = 0; block < 2; ++block)
            ASSERT_EQ(rotator->process(out, in, kBlock), CoreError::NoError);
        const auto expected = ref::encode(c.format, ref::fromDegrees(c.heardAzimuth, 0));
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_NEAR(out.channels[ch][kBlock - 1], expected[static_cast<std::size_t>(ch)], 1e-5) << ch;
    }
}

// AmbiDecoder::setRotation takes the listener's head: decoding with q equals decoding, unturned, the
// field that the rotator turned by conjugate(q). With the head turned right by 90 degrees a frontal
// source feeds the point on the listener's left. setRotationEuler(a, b, c) is pitch -a, yaw c, roll -b.
TEST(OrientationConvention, DecoderTurnsTheListener)
{
    std::mt19937 rng(11);
    const std::vector<ref::Direction> directions = randomDirections(rng, kBlock);
    CoreError err = CoreError::UnknownError;
    const int format = 7, channels = 16;
    AudioBuffer<float> field(kBlock, channels), turned(kBlock, channels);
    ref::fillEncoded(field, format, directions);

    for (int trial = 0; trial < 4; ++trial)
    {
        const QLQuat q = ref::randomQuaternion(rng);
        auto listenerTurned =
            made(CreateAmbiDecoderUPtr(err, kBlock, ref::fmt(format), SpeakerConfiguration::Points42), err);
        auto plain =
            made(CreateAmbiDecoderUPtr(err, kBlock, ref::fmt(format), SpeakerConfiguration::Points42), err);
        auto rotator = made(CreateAmbiRotatorUPtr(err, kBlock, ref::fmt(format)), err);
        listenerTurned->setRotation(q);
        rotator->setRotation(q.conjugate());
        AudioBuffer<float> a(kBlock, 42), b(kBlock, 42);
        for (int block = 0; block < 2; ++block)
        {
            ASSERT_EQ(rotator->process(turned, field, kBlock), CoreError::NoError);
            ASSERT_EQ(listenerTurned->process(field, a, channels, kBlock), CoreError::NoError);
            ASSERT_EQ(plain->process(turned, b, channels, kBlock), CoreError::NoError);
        }
        for (int p = 0; p < 42; ++p)
            for (int i = 0; i < kBlock; i += 13)
                ASSERT_NEAR(a.channels[p][i], b.channels[p][i], 1e-5) << "point " << p << " sample " << i;
    }

    // setRotationEuler(a, b, c) is setRotation(fromEuler(-a, c, -b)).
    for (int trial = 0; trial < 3; ++trial)
    {
        std::uniform_real_distribution<float> angle(-3.0f, 3.0f);
        const float a = angle(rng), b = angle(rng), c = angle(rng);
        AmbiDecoderImpl byEuler(ref::fmt(format), SpeakerConfiguration::Points42, kBlock);
        AmbiDecoderImpl byQuaternion(ref::fmt(format), SpeakerConfiguration::Points42, kBlock);
        byEuler.setRotationEuler(a, b, c);
        byQuaternion.setRotation(QLQuat::fromEuler(-a, c, -b));
        AudioBuffer<float> x(kBlock, 42), y(kBlock, 42);
        for (int block = 0; block < 2; ++block)
        {
            ASSERT_EQ(byEuler.process(field, x, channels, kBlock), CoreError::NoError);
            ASSERT_EQ(byQuaternion.process(field, y, channels, kBlock), CoreError::NoError);
        }
        for (int p = 0; p < 42; ++p)
            for (int i = 0; i < kBlock; i += 13)
                ASSERT_NEAR(x.channels[p][i], y.channels[p][i], 1e-5) << "point " << p << " sample " << i;
    }

    // In words, on the six axis points (configurator frame: x right, y front, z up), for ambiX and for
    // the hybrid format alike.
    for (int f : {7, 1})
        for (bool euler : {false, true})
        {
            AmbiDecoderImpl decoder(ref::fmt(f), SpeakerConfiguration::Points6, kBlock);
            if (euler)
                decoder.setRotationEuler(0.0f, 0.0f, static_cast<float>(kPi / 2));
            else
                decoder.setRotation(yawDegrees(90));
            AudioBuffer<float> front(kBlock, ref::channelsOf(f));
            ref::fillEncoded(front, f, std::vector<ref::Direction>(kBlock, ref::fromDegrees(0, 0)));
            EXPECT_EQ(loudestPoint(decoder, front), (Vector3{-1.0f, 0.0f, 0.0f}))
                << "format " << f << (euler ? ", setRotationEuler" : ", setRotation");
        }
}

// AmbiFocus and AmbiTransformation focus where a listener with the orientation looks: turned right by
// 90 degrees, the field on the right keeps its level and the field on the left drops.
TEST(OrientationConvention, FocusOrientationAimsWhereTheHeadLooks)
{
    const int format = 7, channels = 16;
    CoreError err = CoreError::UnknownError;
    auto focus = made(CreateAmbiFocusUPtr(err, static_cast<int>(kRate), kBlock, ref::fmt(format)), err);
    auto transform =
        made(CreateAmbiTransformationUPtr(err, ref::fmt(format), ref::fmt(format), kRate, kBlock), err);
    focus->setFocusOrientation(yawDegrees(90), -24.0f, 60.0f);
    transform->setFocusOrientation(yawDegrees(90), -24.0f, 60.0f, true);
    for (bool viaTransform : {false, true})
    {
        SCOPED_TRACE(viaTransform ? "transformation" : "focus");
        double w[2] = {};
        for (int side = 0; side < 2; ++side)
        {
            AudioBuffer<float> in(kBlock, channels), out(kBlock, channels);
            ref::fillEncoded(in, format,
                             std::vector<ref::Direction>(kBlock, ref::fromDegrees(side == 0 ? 90 : -90, 0)));
            for (int block = 0; block < 2; ++block)
                ASSERT_EQ(viaTransform ? transform->process(out, in, kBlock)
                                       : focus->process(out, in, kBlock),
                          CoreError::NoError);
            w[side] = out.channels[0][kBlock - 1];
        }
        EXPECT_GT(20 * std::log10(std::fabs(w[0]) / std::fabs(w[1])), 10.0) << w[0] << " " << w[1];
    }
}

// The decoder's focus direction lives in the speaker configurator's frame (x right, y front, z up):
// azimuth 0 is the front for the hybrid formats and the right (+x) for the ambiX formats, so the
// identity orientation focuses the front point for format 1 and the right point for format 7.
TEST(OrientationConvention, DecoderFocusAzimuthZeroPerFormat)
{
    struct Case
    {
        int format;
        Vector3 focused;
    };
    for (const Case c : {Case{1, {0.0f, 1.0f, 0.0f}}, Case{7, {1.0f, 0.0f, 0.0f}}})
    {
        SCOPED_TRACE(c.format);
        AmbiDecoderImpl decoder(ref::fmt(c.format), SpeakerConfiguration::Points6, kBlock);
        decoder.setFocusOrientation(QLQuat{}, -24.0f, 60.0f);
        AudioBuffer<float> omni(kBlock, ref::channelsOf(c.format));
        std::fill(omni.channels[0], omni.channels[0] + kBlock, 1.0f);
        EXPECT_EQ(loudestPoint(decoder, omni), c.focused);
    }
}

// ------------------------------------------------------------------------------------------ unit length

TEST(OrientationConvention, UnitRotationNormalisesOrRefuses)
{
    const float h = std::sqrt(0.5f);
    struct Case
    {
        const char* name;
        QLQuat given;
        bool usable;
        QLQuat expected;
    };
    const Case cases[] = {
        {"identity kept", {0, 0, 0, 1}, true, {0, 0, 0, 1}},
        {"unit kept as given", {0, h, 0, h}, true, {0, h, 0, h}},
        {"negated unit kept", {0, -h, 0, -h}, true, {0, -h, 0, -h}},
        {"length 2", {0, 0, 0, 2}, true, {0, 0, 0, 1}},
        {"length 2, turned", {0, 2 * h, 0, 2 * h}, true, {0, h, 0, h}},
        {"all ones", {1, 1, 1, 1}, true, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"length 0.5", {0, 0, 0.5f * h, 0.5f * h}, true, {0, 0, h, h}},
        {"tiny", {0, 1e-30f, 0, 1e-30f}, true, {0, h, 0, h}},
        {"huge", {3e38f, 0, 0, 3e38f}, true, {h, 0, 0, h}},
        {"zero", {0, 0, 0, 0}, false, {}},
        {"NaN", {kNaN, 0, 0, 1}, false, {}},
        {"+inf", {0, kInf, 0, 1}, false, {}},
        {"-inf", {0, 0, 0, -kInf}, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::optional<QLQuat> unit = unitRotation(c.given);
        ASSERT_EQ(unit.has_value(), c.usable);
        if (!c.usable)
            continue;
        EXPECT_NEAR(unit->x, c.expected.x, 1e-7);
        EXPECT_NEAR(unit->y, c.expected.y, 1e-7);
        EXPECT_NEAR(unit->z, c.expected.z, 1e-7);
        EXPECT_NEAR(unit->w, c.expected.w, 1e-7);
    }
    // A quaternion already of unit length comes back bit for bit.
    for (int i = 0; i < 100; ++i)
    {
        const QLQuat q = QLQuat::fromEuler(1.3f * i, 0.7f * i, -0.4f * i);
        EXPECT_EQ(*unitRotation(q), q);
    }
}

// Every public entry that takes a quaternion uses it at unit length and ignores a zero or non-finite one:
// applied after a first orientation P, k Q acts as Q, and a refused value leaves P in place.
TEST(OrientationConvention, EveryQuaternionEntryUsesUnitLength)
{
    using Run = std::function<std::vector<float>(const std::vector<QLQuat>&)>;
    const auto encodedField = [](int format)
    {
        std::mt19937 rng(2);
        auto in = std::make_shared<AudioBuffer<float>>(kBlock, ref::channelsOf(format));
        ref::fillEncoded(*in, format, randomDirections(rng, kBlock));
        return in;
    };
    const auto flatten = [](const AudioBuffer<float>& b)
    {
        std::vector<float> v;
        for (int c = 0; c < b.numChannels; ++c)
            v.insert(v.end(), b.channels[c], b.channels[c] + b.numSamples);
        return v;
    };
    const auto rotatorRun = [&](int format) -> Run
    {
        return [&, format](const std::vector<QLQuat>& qs)
        {
            CoreError err = CoreError::UnknownError;
            auto r = made(CreateAmbiRotatorUPtr(err, kBlock, ref::fmt(format)), err);
            const auto in = encodedField(format);
            AudioBuffer<float> out(kBlock, ref::channelsOf(format));
            for (const QLQuat& q : qs)
            {
                r->setRotation(q);
                r->process(out, *in, kBlock);
            }
            r->process(out, *in, kBlock);
            return flatten(out);
        };
    };
    // Third order to third order; each call gets its own off-focus level, so that a refused call shows.
    const auto transformationRun =
        [](std::function<void(AmbiTransformation&, const QLQuat&, float)> set) -> Run
    {
        return [set](const std::vector<QLQuat>& qs)
        {
            CoreError err = CoreError::UnknownError;
            auto t = made(CreateAmbiTransformationUPtr(err, AmbisonicsFormat::AmbixThirdOrder,
                                                       AmbisonicsFormat::AmbixThirdOrder, kRate, kBlock),
                          err);
            float level = -6.0f;
            for (const QLQuat& q : qs)
                set(*t, q, level -= 3.0f);
            std::vector<float> m;
            for (std::uint64_t r = 0; r < 16; ++r)
                for (std::uint64_t c = 0; c < 16; ++c)
                    m.push_back(t->getMatrixCoefficient(r, c));
            return m;
        };
    };
    // Third order to the 42 points, a block after every call and one more.
    const auto decoderRun = [&](std::function<void(AmbiDecoder&, const QLQuat&, float)> set) -> Run
    {
        return [&, set](const std::vector<QLQuat>& qs)
        {
            CoreError err = CoreError::UnknownError;
            auto d = made(CreateAmbiDecoderUPtr(err, kBlock, AmbisonicsFormat::AmbixThirdOrder,
                                                SpeakerConfiguration::Points42),
                          err);
            const auto in = encodedField(7);
            AudioBuffer<float> out(kBlock, 42);
            float level = -6.0f;
            for (const QLQuat& q : qs)
            {
                set(*d, q, level -= 3.0f);
                d->process(*in, out, 16, kBlock);
            }
            d->process(*in, out, 16, kBlock);
            return flatten(out);
        };
    };
    struct Entry
    {
        const char* name;
        Run run;
    };
    const std::vector<Entry> entries = {
        {"AudioListener::setRotation",
         [](const std::vector<QLQuat>& qs)
         {
             CoreError err = CoreError::UnknownError;
             auto l = made(CreateAudioListenerUPtr(err, 343.0f, 1.0f), err);
             auto s = makeAmbisonicSpatialiser(AmbisonicsFormat::AmbixFirstOrder);
             l->addListener(s.get());
             s->setPosition({1.0f, 0.5f, 2.0f});
             for (const QLQuat& q : qs)
                 l->setRotation(q);
             const QLQuat r = l->getRotation();
             const Aed a = s->getRelativePosition();
             l->removeListener(s.get());
             return std::vector<float>{r.x, r.y, r.z, r.w, a.azimuth, a.elevation, a.distance};
         }},
        {"Spatialiser::setListenerRotation",
         [](const std::vector<QLQuat>& qs)
         {
             auto s = makeAmbisonicSpatialiser(AmbisonicsFormat::AmbixFirstOrder);
             s->setPosition({1.0f, 0.5f, 2.0f});
             for (const QLQuat& q : qs)
                 s->setListenerRotation(q);
             const Aed a = s->getRelativePosition();
             return std::vector<float>{a.azimuth, a.elevation, a.distance};
         }},
        {"Spatialiser::setDirectivity",
         [](const std::vector<QLQuat>& qs)
         {
             auto s = makeAmbisonicSpatialiser(AmbisonicsFormat::AmbixFirstOrder);
             float level = 0.9f;
             for (const QLQuat& q : qs)
                 s->setDirectivity(q, level -= 0.2f, 90.0f);
             const DirectivityParameters d = s->getDirectivity();
             return std::vector<float>{d.orientation.x, d.orientation.y, d.orientation.z, d.orientation.w,
                                       d.forward.x,     d.forward.y,     d.forward.z,     d.effectLevel};
         }},
        {"AmbiRotator::setRotation (ambiX)", rotatorRun(7)},
        {"AmbiRotator::setRotation (hybrid)", rotatorRun(1)},
        {"AmbiTransformation::setRotation",
         transformationRun([](AmbiTransformation& t, const QLQuat& q, float) { t.setRotation(q, true); })},
        {"AmbiTransformation::setFocusOrientation",
         transformationRun([](AmbiTransformation& t, const QLQuat& q, float level)
                           { t.setFocusOrientation(q, level, 80.0f, true); })},
        {"AmbiFocus::setFocusOrientation",
         [&](const std::vector<QLQuat>& qs)
         {
             CoreError err = CoreError::UnknownError;
             auto f = made(
                 CreateAmbiFocusUPtr(err, static_cast<int>(kRate), kBlock, AmbisonicsFormat::AmbixThirdOrder),
                 err);
             float level = -6.0f;
             for (const QLQuat& q : qs)
                 f->setFocusOrientation(q, level -= 3.0f, 80.0f);
             const auto in = encodedField(7);
             AudioBuffer<float> out(kBlock, 16);
             f->process(out, *in, kBlock);
             return flatten(out);
         }},
        {"AmbiDecoder::setRotation",
         decoderRun([](AmbiDecoder& d, const QLQuat& q, float) { d.setRotation(q); })},
        {"AmbiDecoder::setFocusOrientation", decoderRun([](AmbiDecoder& d, const QLQuat& q, float level)
                                                        { d.setFocusOrientation(q, level, 80.0f); })},
    };

    const QLQuat p = QLQuat::fromEuler(0.2f, -0.9f, 0.1f);
    const QLQuat q = QLQuat::fromEuler(-0.3f, 1.1f, 0.4f);
    const auto scaled = [](const QLQuat& u, float k) { return QLQuat{u.x * k, u.y * k, u.z * k, u.w * k}; };
    struct Input
    {
        const char* name;
        QLQuat value;
        bool usable;
    };
    const Input inputs[] = {
        {"2 q", scaled(q, 2.0f), true},        {"0.25 q", scaled(q, 0.25f), true},
        {"1e6 q", scaled(q, 1e6f), true},      {"zero", {0, 0, 0, 0}, false},
        {"NaN", {kNaN, q.y, q.z, q.w}, false}, {"inf", {q.x, kInf, q.z, q.w}, false},
    };
    for (const Entry& e : entries)
    {
        SCOPED_TRACE(e.name);
        const std::vector<float> asQ = e.run({p, q});
        const std::vector<float> asP = e.run({p});
        for (const Input& in : inputs)
        {
            SCOPED_TRACE(in.name);
            // The focus setters also carry a level per call; a refused call must keep P's level too.
            const std::vector<float> got = e.run({p, in.value});
            const std::vector<float>& want = in.usable ? asQ : asP;
            ASSERT_EQ(got.size(), want.size());
            double worst = 0.0, scale = 1e-3;
            for (std::size_t i = 0; i < want.size(); ++i)
            {
                worst = std::max(worst, static_cast<double>(std::fabs(got[i] - want[i])));
                scale = std::max(scale, static_cast<double>(std::fabs(want[i])));
            }
            EXPECT_LE(worst, 1e-5 * scale);
        }
    }
}

// ------------------------------------------------------------------------------------------ at the ears

struct Ears
{
    double rightOverLeftDb;
    int rightLeadSamples; // positive when the right ear hears the source first
};

/** x through a linear-phase low-pass (Blackman-windowed sinc, 1.5 kHz, 255 taps): the band in which the
    interaural time difference is the cue that counts. */
std::vector<float> lowPassed(const std::vector<float>& x)
{
    constexpr int kTaps = 255;
    const double fc = 1500.0 / kRate;
    std::vector<double> h(kTaps);
    for (int i = 0; i < kTaps; ++i)
    {
        const double t = i - (kTaps - 1) / 2.0;
        const double sinc = t == 0.0 ? 2 * fc : std::sin(2 * kPi * fc * t) / (kPi * t);
        const double window =
            0.42 - 0.5 * std::cos(2 * kPi * i / (kTaps - 1)) + 0.08 * std::cos(4 * kPi * i / (kTaps - 1));
        h[static_cast<std::size_t>(i)] = sinc * window;
    }
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        for (int k = 0; k < kTaps && static_cast<std::size_t>(k) <= n; ++k)
            acc += h[static_cast<std::size_t>(k)] * x[n - static_cast<std::size_t>(k)];
        y[n] = static_cast<float>(acc);
    }
    return y;
}

/** Level difference and the lag of the interaural cross-correlation maximum within +-1 ms. */
Ears measureEars(const std::vector<float>& left, const std::vector<float>& right, std::size_t from)
{
    double el = 0.0, er = 0.0;
    for (std::size_t i = from; i < left.size(); ++i)
    {
        el += static_cast<double>(left[i]) * left[i];
        er += static_cast<double>(right[i]) * right[i];
    }
    const int maxLag = static_cast<int>(kRate / 1000.0f);
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        // Correlation of left[n] with right[n - lag]: a positive lag means the left ear is late.
        double c = 0.0;
        for (std::size_t n = from + maxLag; n + maxLag < left.size(); ++n)
            c += static_cast<double>(left[n]) * right[static_cast<std::size_t>(static_cast<long>(n) - lag)];
        if (c > best)
        {
            best = c;
            bestLag = lag;
        }
    }
    return {10.0 * std::log10(er / el), bestLag};
}

// End to end, through the chain the suite uses: a frontal source encoded into third-order ambiX by a
// spatialiser with the ambisonic panner, the field turned for the listener, rendered binaurally. A head
// turned 30 degrees to the left (yaw -30) hears the source louder and earlier in the right ear, and the
// mirror for the head turned right. The field is turned the ways the suite does it: the transformation
// given the inverse of the listener's rotation (x, y, z, -w), the rotator given its conjugate, or the
// spatialiser told the listener's rotation itself.
TEST(OrientationConvention, HeadTurnedLeftHearsAFrontalSourceInTheRightEar)
{
    std::mt19937 rng(99);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> source(static_cast<std::size_t>(kRate / 4));
    for (float& x : source)
        x = noise(rng);

    enum class Chain
    {
        Transformation,
        Rotator,
        SpatialiserListener,
    };
    const std::pair<Chain, const char*> chains[] = {
        {Chain::Transformation, "transformation (x, y, z, -w)"},
        {Chain::Rotator, "rotator, conjugate"},
        {Chain::SpatialiserListener, "spatialiser listener rotation"}};
    CoreError err = CoreError::UnknownError;
    for (const auto& [chain, name] : chains)
        for (double yaw : {-30.0, 0.0, 30.0})
        {
            SCOPED_TRACE(testing::Message() << name << ", head yaw " << yaw);
            const QLQuat head = yawDegrees(yaw);
            auto s = makeAmbisonicSpatialiser(AmbisonicsFormat::AmbixThirdOrder);
            ASSERT_TRUE(s);
            s->setPosition({0.0f, 0.0f, 1.0f});
            if (chain == Chain::SpatialiserListener)
                s->setListenerRotation(head);
            std::vector<std::vector<float>> field = spatialise(*s, source);

            if (chain == Chain::Transformation)
            {
                auto t = made(CreateAmbiTransformationUPtr(err, AmbisonicsFormat::AmbixThirdOrder,
                                                           AmbisonicsFormat::AmbixThirdOrder, kRate, kBlock),
                              err);
                t->setRotation(QLQuat{head.x, head.y, head.z, -head.w}, true);
                field = blockwise(field, 16,
                                  [&](AudioBuffer<float>& out, AudioBuffer<float>& in, int n)
                                  { EXPECT_EQ(t->process(out, in, n), CoreError::NoError); });
            }
            else if (chain == Chain::Rotator)
            {
                auto r = made(CreateAmbiRotatorUPtr(err, kBlock, AmbisonicsFormat::AmbixThirdOrder), err);
                r->setRotation(head.conjugate());
                field = blockwise(field, 16,
                                  [&](AudioBuffer<float>& out, AudioBuffer<float>& in, int n)
                                  { EXPECT_EQ(r->process(out, in, n), CoreError::NoError); });
            }

            auto renderer = made(
                CreateAmbiBinauralRendererUptr(err, kRate, kBlock, AmbisonicsFormat::AmbixThirdOrder), err);
            const auto ears = blockwise(field, 2,
                                        [&](AudioBuffer<float>& out, AudioBuffer<float>& in, int n)
                                        { EXPECT_EQ(renderer->process(in, out, n), CoreError::NoError); });
            // Broadband for the level; below 1.5 kHz for the time difference, which there follows
            // Woodworth's spherical head (radius 8.75 cm, 343 m/s): (r / c)(theta + sin theta).
            const Ears m = measureEars(ears[0], ears[1], 2 * kBlock);
            const Ears low = measureEars(lowPassed(ears[0]), lowPassed(ears[1]), 2 * kBlock);
            const double theta = radians(-yaw);
            const double woodworth = 0.0875 / 343.0 * (theta + std::sin(theta)) * kRate;
            SCOPED_TRACE(testing::Message()
                         << "right - left " << m.rightOverLeftDb << " dB, right leads by "
                         << m.rightLeadSamples << " samples broadband, " << low.rightLeadSamples
                         << " below 1.5 kHz (Woodworth " << woodworth << ")");
            EXPECT_NEAR(low.rightLeadSamples, woodworth, 3.0);
            // The interaural delay is a low-frequency cue: the broadband peak of the cross-correlation, which
            // the high band's level difference dominates, need only not point the wrong way.
            if (yaw < 0)
            {
                EXPECT_GT(m.rightOverLeftDb, 3.0);
                EXPECT_GE(m.rightLeadSamples, 0);
            }
            else if (yaw > 0)
            {
                EXPECT_LT(m.rightOverLeftDb, -3.0);
                EXPECT_LE(m.rightLeadSamples, 0);
            }
            else
            {
                EXPECT_NEAR(m.rightOverLeftDb, 0.0, 0.01);
                EXPECT_EQ(m.rightLeadSamples, 0);
            }
        }
}

} // namespace
