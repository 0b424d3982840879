#include "source/EarlyReflections.h"
#include "hrtf/SharedDataImpl.h"

#include "blocks/CircularBuffer.h"
#include "blocks/Table.h"
#include "renderer/Exceptions.h"
#include "renderer/SharedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

using QLN::AmbisonicsFormat;
using QLN::AudioBuffer;
using QLN::EarlyReflections;
using QLN::PannerType;
using QLN::Reflection;
using QLN::Vector3;

constexpr float kRate = 48000.0f;
constexpr double kPi = 3.14159265358979323846;

/** Left and right gains of the stereo panner for an azimuth in degrees, in double precision. */
std::pair<double, double> stereoGains(double azimuth)
{
    double p;
    if (azimuth < -90.0)
        p = 0.5 - (azimuth + 180.0) / 180.0;
    else if (azimuth > 90.0)
        p = (180.0 - azimuth) / 180.0 + 0.5;
    else
        p = (azimuth + 90.0) / 180.0;
    return {std::sin((1.0 - p) * kPi / 2.0), std::sin(p * kPi / 2.0)};
}

Reflection reflectionAt(Vector3 position, float gain = 1.0f, float brightness = 1.0f)
{
    Reflection r;
    r.position = position;
    r.departure = position;
    r.gain = gain;
    r.brightness = brightness;
    r.order = 1;
    return r;
}

/** A renderer with the delay line and fade table a spatialiser would give it. Each block writes the source
    into the line first and then renders the reflections, as the spatialiser does. */
struct Rig
{
    Rig(int bufferSize, bool halfRate, PannerType type = PannerType::Stereo,
        AmbisonicsFormat format = AmbisonicsFormat::None, QLN::SharedData* shared = nullptr)
        : line(500.0f, kRate), table(1024),
          er(kRate, bufferSize, QLN::implOf(shared), &line, &table, halfRate, type, format),
          out(bufferSize, er.getNumChannels()), source(static_cast<std::size_t>(bufferSize), 0.0f)
    {
        table.fillEqualPowerWindow();
        er.setAttenuationProperties({1.0f, 1000.0f, 1.0f, false});
    }

    int hand(const std::vector<Reflection>& list, float presence = 1.0f, float level = 1.0f,
             float weight = 1.0f, bool binaural = true, const QLN::DirectivityParameters& dir = {})
    {
        return er.setReflections(list.data(), static_cast<int>(list.size()), level, weight, presence,
                                 binaural, dir);
    }

    /** One block of n samples of a constant source. */
    void block(int n, float value = 1.0f, bool fadeIn = true)
    {
        std::fill(source.begin(), source.begin() + n, value);
        line.write(source.data(), n);
        er.process(out, n, fadeIn);
    }

    /** Runs constant-source blocks of n samples for about the given time, long enough for every fade. */
    void settle(int n, float seconds = 0.2f, float value = 1.0f)
    {
        const int blocks = static_cast<int>(seconds * kRate) / n + 1;
        for (int b = 0; b < blocks; ++b)
            block(n, value);
    }

    bool silent(int n) const
    {
        for (int c = 0; c < out.numChannels; ++c)
            for (int k = 0; k < n; ++k)
                if (out.channels[c][k] != 0.0f)
                    return false;
        return true;
    }

    QLN::CircularBuffer line;
    QLN::Table table;
    EarlyReflections er;
    AudioBuffer<float> out;
    std::vector<float> source;
};

// ---------------------------------------------------------------------------------------------------------
// Construction

TEST(ErConstruction, OutputChannelsFollowThePannerTypeAndFormat)
{
    struct Case
    {
        PannerType type;
        AmbisonicsFormat format;
        int channels;
    };
    const Case cases[] = {
        {PannerType::Stereo, AmbisonicsFormat::None, 2},
        {PannerType::Approx, AmbisonicsFormat::AmbixThirdOrder, 2},
        {PannerType::Ambisonic, AmbisonicsFormat::Hybrid4, 4},
        {PannerType::Ambisonic, AmbisonicsFormat::Hybrid8, 8},
        {PannerType::Ambisonic, AmbisonicsFormat::FumaFirstOrder, 4},
        {PannerType::Ambisonic, AmbisonicsFormat::FumaSecondOrder, 9},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixFirstOrder, 4},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixSecondOrder, 9},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixSecondOrder8, 8},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, 16},
    };
    for (const Case& c : cases)
    {
        Rig rig(256, true, c.type, c.format);
        EXPECT_EQ(rig.er.getNumChannels(), c.channels) << static_cast<int>(c.format);
    }
}

TEST(ErConstruction, AmbisonicPannerWithoutAFormatThrows)
{
    QLN::CircularBuffer line(500.0f, kRate);
    QLN::Table table(1024);
    for (int format : {-1, 8, 100})
    {
        try
        {
            EarlyReflections er(kRate, 256, nullptr, &line, &table, true, PannerType::Ambisonic,
                                static_cast<AmbisonicsFormat>(format));
            ADD_FAILURE() << "format " << format << " accepted";
        }
        catch (const QLN::BadAmbisonicsFormatException& e)
        {
            EXPECT_STREQ(e.what(), "Bad Ambisonics format. Line: 68 at: Er");
        }
    }
}

TEST(ErConstruction, FortyMillisecondFadeAtTheProcessingRate)
{
    // 40 ms at 48 kHz and at 24 kHz, computed independently.
    EXPECT_EQ(Rig(256, false).er.getRampLength(), 1920);
    EXPECT_EQ(Rig(256, true).er.getRampLength(), 960);
    EXPECT_EQ(Rig(256, true).er.getProcessingRate(), 24000.0f);
}

TEST(ErConstruction, UnknownPannerTypeRendersWithTheStandardHrtfPanner)
{
    QLN::CoreError err;
    auto shared = QLN::CreateSharedDataUPtr(err, kRate, QLN::SharedData::HrtfType::Standard);
    ASSERT_TRUE(shared);
    const auto unknown = static_cast<PannerType>(7);

    Rig rig(256, true, unknown, AmbisonicsFormat::None, shared.get());
    EXPECT_EQ(rig.er.getNumChannels(), 2);
    rig.hand({reflectionAt({1.0f, 0.0f, 2.0f})});
    rig.settle(256);
    EXPECT_FALSE(rig.silent(256));

    // Like the spatialiser's direct path, it needs the table.
    QLN::CircularBuffer line(500.0f, kRate);
    QLN::Table table(1024);
    EXPECT_THROW(EarlyReflections(kRate, 256, nullptr, &line, &table, true, unknown, AmbisonicsFormat::None),
                 QLN::HrtfTableNotGeneratedException);
}

TEST(ErConstruction, SetPannerTypeReturnsMinusOneAndChangesNothing)
{
    Rig changed(256, true);
    Rig twin(256, true);
    EXPECT_EQ(changed.er.setPannerType(PannerType::Ambisonic), -1);
    EXPECT_EQ(changed.er.setPannerType(PannerType::HrtfHq), -1);
    EXPECT_EQ(changed.er.getNumChannels(), 2);

    const std::vector<Reflection> list = {reflectionAt({2.0f, 0.5f, 1.0f}),
                                          reflectionAt({-3.0f, 0.0f, -1.0f})};
    changed.hand(list);
    twin.hand(list);
    for (int b = 0; b < 20; ++b)
    {
        changed.block(256, std::sin(0.1f * static_cast<float>(b)));
        twin.block(256, std::sin(0.1f * static_cast<float>(b)));
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ(changed.out.channels[c][k], twin.out.channels[c][k]);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Level and delay of a reflection

TEST(ErLevel, SteadyLevelIsTheProductOfTheGainsAndTheDistanceLaw)
{
    struct Case
    {
        bool halfRate;
        Vector3 position;
        float reflectionGain, reflectionLevel, presence, erGain;
        QLN::Renderer::AttenuationProperties law;
    };
    const Case cases[] = {
        {false, {0.0f, 0.0f, 3.4f}, 1.0f, 1.0f, 1.0f, 1.0f, {1.0f, 1000.0f, 1.0f, false}},
        {false, {2.0f, 0.0f, 0.0f}, 0.5f, 1.5f, 0.8f, 0.7f, {1.0f, 1000.0f, 1.0f, false}},
        {true, {-3.0f, 0.0f, 4.0f}, 0.25f, 2.0f, 0.5f, 1.2f, {1.0f, 1000.0f, 1.0f, false}},
        {true, {0.0f, 0.0f, -8.0f}, 0.9f, 1.0f, 1.0f, 1.0f, {2.0f, 1000.0f, 2.0f, false}},
        {false, {0.3f, 0.0f, 0.4f}, 0.6f, 1.0f, 0.3f, 1.0f, {1.0f, 1000.0f, 1.0f, false}},
        {true, {0.0f, 0.0f, 20.0f}, 1.0f, 1.0f, 1.0f, 1.0f, {1.0f, 10.0f, 1.0f, true}},
    };
    for (const Case& c : cases)
    {
        Rig rig(256, c.halfRate);
        rig.er.setAttenuationProperties(c.law);
        rig.er.setGain(c.erGain);
        rig.hand({reflectionAt(c.position, c.reflectionGain)}, c.presence, c.reflectionLevel);
        rig.settle(256);

        const double x = c.position.x, y = c.position.y, z = c.position.z;
        const double d = std::sqrt(x * x + y * y + z * z);
        double law = 1.0;
        if (d >= c.law.maxDistance)
            law = c.law.muteBeyondMax ? 0.0 : std::pow(c.law.minDistance / c.law.maxDistance, c.law.rolloff);
        else if (d > c.law.minDistance)
            law = std::pow(c.law.minDistance / d, c.law.rolloff);
        const auto [left, right] = stereoGains(std::atan2(x, z) * 180.0 / kPi);
        // Half-rate output holds every sample twice at half its level.
        const double level = double(c.reflectionGain) * c.reflectionLevel * c.presence * c.erGain * law *
                             (c.halfRate ? 0.5 : 1.0);
        for (int k = 0; k < 256; ++k)
        {
            ASSERT_NEAR(rig.out.channels[0][k], level * left, 2e-6) << "case x=" << x << " k=" << k;
            ASSERT_NEAR(rig.out.channels[1][k], level * right, 2e-6) << "case x=" << x << " k=" << k;
        }
    }
}

TEST(ErLevel, ReflectionsAddUp)
{
    Rig rig(128, false);
    rig.hand({reflectionAt({0.0f, 0.0f, 2.0f}, 0.5f), reflectionAt({0.0f, 0.0f, -4.0f}, 1.0f)});
    rig.settle(128);
    const double expected = (0.5 / 2.0 + 1.0 / 4.0) * std::sin(kPi / 4.0);
    EXPECT_NEAR(rig.out.channels[0][100], expected, 2e-6);
    EXPECT_NEAR(rig.out.channels[1][100], expected, 2e-6);
}

TEST(ErLevel, BrightnessTimesWeightOpensTheLowpass)
{
    // A 4 kHz tone passes a reflection whose lowpass amount (brightness x weight) is 1 and is all but
    // removed when the amount is 0 (the 5 Hz corner).
    struct Case
    {
        float brightness, weight;
        bool passes;
    };
    for (const Case c : {Case{1.0f, 1.0f, true}, Case{1.0f, 0.0f, false}, Case{0.0f, 1.0f, false}})
    {
        Rig rig(256, false);
        rig.hand({reflectionAt({0.0f, 0.0f, 1.0f}, 1.0f, c.brightness)}, 1.0f, 1.0f, c.weight);
        long t = 0;
        double energy = 0.0;
        for (int b = 0; b < 60; ++b)
        {
            for (int k = 0; k < 256; ++k, ++t)
                rig.source[static_cast<std::size_t>(k)] =
                    static_cast<float>(std::sin(2.0 * kPi * 4000.0 * t / kRate));
            rig.line.write(rig.source.data(), 256);
            rig.er.process(rig.out, 256, true);
            if (b >= 40)
                for (int k = 0; k < 256; ++k)
                    energy += double(rig.out.channels[0][k]) * rig.out.channels[0][k];
        }
        const double rms = std::sqrt(energy / (20 * 256));
        const double open = std::sqrt(0.5) * std::sin(kPi / 4.0);
        if (c.passes)
            EXPECT_NEAR(rms, open, 1e-3 * open);
        else
            EXPECT_LT(rms, 0.01 * open);
    }
}

TEST(ErLevel, ListenerFrameOnlyForBinauralOutput)
{
    // Listener at z = -1 turned 90 degrees to the right (facing +x); the image source at (3, 0, -1).
    const QLN::QLQuat right = QLN::QLQuat::fromEuler(0.0f, static_cast<float>(kPi / 2.0), 0.0f);
    struct Case
    {
        bool binaural;
        double distance, azimuth;
    };
    for (const Case c :
         {Case{true, 3.0, 0.0}, Case{false, std::sqrt(10.0), std::atan2(3.0, -1.0) * 180.0 / kPi}})
    {
        Rig rig(256, false);
        rig.er.setListenerPosition({0.0f, 0.0f, -1.0f});
        rig.er.setListenerRotation(right);
        rig.hand({reflectionAt({3.0f, 0.0f, -1.0f})}, 1.0f, 1.0f, 1.0f, c.binaural);
        rig.settle(256);
        const auto [l, r] = stereoGains(c.azimuth);
        EXPECT_NEAR(rig.out.channels[0][10], l / c.distance, 2e-6) << c.binaural;
        EXPECT_NEAR(rig.out.channels[1][10], r / c.distance, 2e-6) << c.binaural;
    }
}

/** The real spherical harmonic of ambiX channel acn (ACN, SN3D, no Condon-Shortley phase) of a unit vector
    in the ambiX frame, in double precision. */
double ambixHarmonic(int acn, double x, double y, double z)
{
    const double r3 = std::sqrt(3.0), r15 = std::sqrt(15.0), r58 = std::sqrt(5.0 / 8.0),
                 r38 = std::sqrt(3.0 / 8.0);
    const double values[16] = {1.0,
                               y,
                               z,
                               x,
                               r3 * x * y,
                               r3 * y * z,
                               (3.0 * z * z - 1.0) / 2.0,
                               r3 * x * z,
                               r3 / 2.0 * (x * x - y * y),
                               r58 * y * (3.0 * x * x - y * y),
                               r15 * x * y * z,
                               r38 * y * (5.0 * z * z - 1.0),
                               z * (5.0 * z * z - 3.0) / 2.0,
                               r38 * x * (5.0 * z * z - 1.0),
                               r15 / 2.0 * z * (x * x - y * y),
                               r58 * x * (x * x - 3.0 * y * y)};
    return values[acn];
}

TEST(ErLevel, AmbixChannelsCarryTheHarmonicsOfEachNewDirection)
{
    // A constant source, one reflection moved from place to place: in the steady state each channel over
    // channel 0 is the harmonic of the channel's ACN at the direction of the last hand-over, in every ambiX
    // format (the 8-channel second order leaves ACN 6 out). The image source at the listener has no
    // direction of its own: it is heard straight ahead.
    struct Case
    {
        AmbisonicsFormat format;
        std::vector<int> acn;
    };
    const Case cases[] = {
        {AmbisonicsFormat::AmbixFirstOrder, {0, 1, 2, 3}},
        {AmbisonicsFormat::AmbixSecondOrder, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {AmbisonicsFormat::AmbixSecondOrder8, {0, 1, 2, 3, 4, 5, 7, 8}},
        {AmbisonicsFormat::AmbixThirdOrder, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    const Vector3 places[] = {
        {1.0f, 2.0f, -2.0f}, {-3.0f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.5f, -1.0f, 3.0f}};
    for (const Case& c : cases)
    {
        Rig rig(128, false, PannerType::Ambisonic, c.format);
        ASSERT_EQ(rig.er.getNumChannels(), static_cast<int>(c.acn.size()));
        for (const Vector3& p : places)
        {
            // The engine's x to the right, y up, z ahead; ambiX's X ahead, Y to the left, Z up.
            const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
            const double x = d > 0.0 ? p.z / d : 1.0, y = d > 0.0 ? -p.x / d : 0.0,
                         z = d > 0.0 ? p.y / d : 0.0;
            rig.hand({reflectionAt(p)}, 1.0f, 1.0f, 1.0f, false);
            rig.settle(128);
            const double w = rig.out.channels[0][100];
            ASSERT_GT(w, 0.0);
            for (std::size_t k = 0; k < c.acn.size(); ++k)
                EXPECT_NEAR(rig.out.channels[k][100] / w, ambixHarmonic(c.acn[k], x, y, z), 2e-5)
                    << "format " << static_cast<int>(c.format) << ", channel " << k << ", place (" << p.x
                    << ", " << p.y << ", " << p.z << ")";
        }
    }
}

TEST(ErLevel, EveryAmbisonicFormatFollowsTheDirectionToAndFro)
{
    // Directions handed over in turn, the same one again after others (the parameter sets take turns and
    // keep the gains of the directions they were last given): the steady output is that of a renderer given
    // the last direction alone.
    const std::vector<Reflection> a = {reflectionAt({1.0f, 2.0f, -2.0f}), reflectionAt({-1.0f, 0.0f, 4.0f})};
    const std::vector<Reflection> b = {reflectionAt({-3.0f, 0.5f, 1.0f}), reflectionAt({2.0f, -1.0f, 1.0f})};
    for (const AmbisonicsFormat format :
         {AmbisonicsFormat::FumaFirstOrder, AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixSecondOrder8,
          AmbisonicsFormat::AmbixThirdOrder})
        for (const auto* last : {&a, &b})
        {
            Rig moved(128, false, PannerType::Ambisonic, format);
            for (const auto* list : {&a, &b, &a, &b, &a, &b, last})
            {
                moved.hand(*list, 1.0f, 1.0f, 1.0f, false);
                moved.settle(128, 0.05f);
            }
            moved.settle(128);
            Rig fresh(128, false, PannerType::Ambisonic, format);
            fresh.hand(*last, 1.0f, 1.0f, 1.0f, false);
            fresh.settle(128);
            for (int c = 0; c < moved.er.getNumChannels(); ++c)
                EXPECT_NEAR(moved.out.channels[c][100], fresh.out.channels[c][100], 1e-6)
                    << "format " << static_cast<int>(format) << ", channel " << c;
        }
}

TEST(ErLevel, DirectivityUsesTheDepartureVector)
{
    // Cone of 180 degrees with full effect: at 135 degrees off axis g = 1 - 2.5 * 45 / 180 = 0.375 and
    // the level is g^2 (the shelves leave DC alone). The record's own source-to-listener vector points
    // along the axis and must not be used.
    QLN::DirectivityParameters dir;
    dir.effectLevel = 1.0f;
    dir.coverageAngle = 180.0f;
    dir.forward = {0.0f, 0.0f, 1.0f};
    dir.sourceToListener = {0.0f, 0.0f, 1.0f};
    const float s = static_cast<float>(std::sqrt(0.5));
    struct Case
    {
        bool enabled;
        Vector3 departure;
        double factor;
    };
    for (const Case c : {Case{false, {s, 0.0f, -s}, 1.0}, Case{true, {0.0f, 1.0f, 1.0f}, 1.0},
                         Case{true, {s, 0.0f, -s}, 0.375 * 0.375}})
    {
        Rig rig(256, false);
        rig.er.setDirectivityEnabled(c.enabled);
        Reflection r = reflectionAt({0.0f, 0.0f, 2.0f});
        r.departure = c.departure;
        rig.hand({r}, 1.0f, 1.0f, 1.0f, true, dir);
        rig.settle(256, 0.5f);
        const double expected = c.factor * 0.5 * std::sin(kPi / 4.0);
        EXPECT_NEAR(rig.out.channels[0][200], expected, 1e-3 * expected) << c.enabled;
    }
}

TEST(ErDelay, DistanceBecomesTravelTimeAtThreeHundredFortyUnitsPerSecond)
{
    struct Case
    {
        bool halfRate;
        float distance;
        int delaySamples; // distance / 340 s at 48 kHz
    };
    const Case cases[] = {{false, 3.4f, 480}, {true, 3.4f, 480}, {false, 34.0f, 4800}, {true, 1.7f, 240}};
    for (const Case& c : cases)
    {
        constexpr int n = 256;
        Rig rig(n, c.halfRate);
        rig.hand({reflectionAt({0.0f, 0.0f, c.distance})});
        for (int b = 0; b < 30; ++b) // silent source: the delay change and the fade in complete
            rig.block(n, 0.0f);

        std::vector<float> left;
        const int blocks = (c.delaySamples + 4 * n) / n;
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(rig.source.begin(), rig.source.end(), 0.0f);
            if (b == 0)
                rig.source[0] = 1.0f;
            rig.line.write(rig.source.data(), n);
            rig.er.process(rig.out, n, true);
            left.insert(left.end(), rig.out.channels[0], rig.out.channels[0] + n);
        }
        const double peak = std::sin(kPi / 4.0) / std::max(1.0, double(c.distance));
        for (int t = 0; t < static_cast<int>(left.size()); ++t)
        {
            double expected = 0.0;
            if (!c.halfRate && t == c.delaySamples)
                expected = peak;
            if (c.halfRate && (t == c.delaySamples || t == c.delaySamples + 1))
                expected = 0.5 * peak;
            ASSERT_NEAR(left[static_cast<std::size_t>(t)], expected, 1e-6)
                << "t=" << t << " distance " << c.distance << " half " << c.halfRate;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Silence, fades and edge cases

TEST(ErSilence, NoRoomNoListOrNoNumberGivesExactSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Reflection> full;
    for (int j = 0; j < EarlyReflections::kMaxReflections; ++j)
        full.push_back(reflectionAt({float(j % 7) - 3.0f, 1.0f, float(j % 5) + 1.0f}));

    for (bool halfRate : {false, true})
        for (float presence : {0.0f, -1.0f, nan, inf, -inf})
        {
            Rig rig(256, halfRate);
            EXPECT_EQ(rig.hand(full, presence), 0);
            for (int b = 0; b < 10; ++b)
            {
                rig.block(256);
                ASSERT_TRUE(rig.silent(256)) << "presence " << presence << " half " << halfRate;
            }
        }
}

TEST(ErSilence, EmptyOrNullListSilencesTheNextBlock)
{
    for (bool useNull : {false, true})
    {
        Rig rig(256, true);
        const std::vector<Reflection> list = {reflectionAt({1.0f, 0.0f, 2.0f}),
                                              reflectionAt({0.0f, 2.0f, 2.0f})};
        rig.hand(list);
        rig.settle(256);
        ASSERT_FALSE(rig.silent(256));

        // A null list still carrying a count must not bring back the old slots.
        const int result = useNull ? rig.er.setReflections(nullptr, 2, 1.0f, 1.0f, 1.0f, true, {})
                                   : rig.er.setReflections(list.data(), 0, 1.0f, 1.0f, 1.0f, true, {});
        EXPECT_EQ(result, useNull ? -3 : 0);
        rig.block(256);
        EXPECT_TRUE(rig.silent(256)) << "null " << useNull;

        // The slots keep working for the next list.
        rig.hand(list);
        rig.settle(256, 0.05f);
        EXPECT_FALSE(rig.silent(256));
    }
}

TEST(ErSilence, ImageSourcesThatAreNotFiniteAreNotHeard)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Rig rig(256, true);
    std::vector<Reflection> list = {reflectionAt({0.0f, 0.0f, 2.0f}), reflectionAt({nan, 0.0f, 1.0f}),
                                    reflectionAt({inf, 0.0f, 1.0f}), reflectionAt({0.0f, 0.0f, 1.0f}, nan),
                                    reflectionAt({0.0f, -inf, 1.0f})};
    list[0].departure = {nan, nan, nan};
    rig.er.setDirectivityEnabled(true);
    rig.hand(list);
    rig.settle(256);
    // Only the first reflection is heard (directivity on axis for a departure that is not a vector).
    const double expected = 0.5 * 0.5 * std::sin(kPi / 4.0);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 256; ++k)
            ASSERT_NEAR(rig.out.channels[c][k], expected, 1e-5);
}

TEST(ErSilence, ReflectionsWithoutGainAddNothing)
{
    // Silent reflections in between (and in whole groups of four) leave the sum of the others as it is,
    // into stereo and into ambisonics, with the lowpass and directivity on or off: up to the filters'
    // anti-denormal offsets, which a silent reflection that is still rendered adds (around 1e-20).
    struct Case
    {
        PannerType type;
        AmbisonicsFormat format;
        float brightness;
        bool directivity;
    };
    const Case cases[] = {{PannerType::Stereo, AmbisonicsFormat::None, 1.0f, false},
                          {PannerType::Stereo, AmbisonicsFormat::None, 0.3f, true},
                          {PannerType::Ambisonic, AmbisonicsFormat::AmbixSecondOrder, 0.3f, false},
                          {PannerType::Ambisonic, AmbisonicsFormat::AmbixSecondOrder, 0.6f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        std::vector<Reflection> heard, mixed;
        for (int j = 0; j < 9; ++j)
        {
            const Reflection r =
                reflectionAt({0.5f * static_cast<float>(j) - 2.0f, 0.3f, 2.0f + 0.2f * static_cast<float>(j)},
                             0.1f * static_cast<float>(j + 1), c.brightness);
            heard.push_back(r);
            mixed.push_back(r);
            for (int z = 0; z < (j == 4 ? 5 : 1); ++z)
                mixed.push_back(reflectionAt({1.0f, 0.0f, 1.0f + static_cast<float>(z)}, 0.0f, c.brightness));
        }
        Rig a(256, true, c.type, c.format), b(256, true, c.type, c.format);
        a.er.setDirectivityEnabled(c.directivity);
        b.er.setDirectivityEnabled(c.directivity);
        ASSERT_EQ(a.hand(heard), 0);
        ASSERT_EQ(b.hand(mixed), 0);
        for (int blockIndex = 0; blockIndex < 12; ++blockIndex)
        {
            const float value = std::sin(0.7f * static_cast<float>(blockIndex));
            a.block(256, value);
            b.block(256, value);
            for (int ch = 0; ch < a.out.numChannels; ++ch)
                for (int k = 0; k < 256; ++k)
                    ASSERT_NEAR(a.out.channels[ch][k], b.out.channels[ch][k], 1e-12f)
                        << blockIndex << " " << ch << " " << k;
        }
        EXPECT_FALSE(a.silent(256));
    }
}

TEST(ErSilence, CountIsLimitedToSeventy)
{
    std::vector<Reflection> list;
    for (int j = 0; j < 200; ++j)
        list.push_back(reflectionAt({0.0f, 0.0f, 2.0f}, 0.01f));
    Rig many(64, false);
    Rig seventy(64, false);
    many.er.setReflections(list.data(), 200, 1.0f, 1.0f, 1.0f, true, {});
    seventy.er.setReflections(list.data(), 70, 1.0f, 1.0f, 1.0f, true, {});
    many.settle(64);
    seventy.settle(64);
    EXPECT_NEAR(many.out.channels[0][10], 70 * 0.01 * 0.5 * std::sin(kPi / 4.0), 1e-5);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(many.out.channels[0][k], seventy.out.channels[0][k]);

    Rig negative(64, false);
    negative.er.setReflections(list.data(), -5, 1.0f, 1.0f, 1.0f, true, {});
    negative.settle(64, 0.02f);
    EXPECT_TRUE(negative.silent(64));
}

TEST(ErFade, FadesOutBlockByBlockToExactZeros)
{
    struct Case
    {
        bool halfRate;
        int rampLength;
    };
    for (const Case c : {Case{false, 1920}, Case{true, 960}})
    {
        constexpr int n = 256;
        Rig rig(n, c.halfRate);
        rig.hand({reflectionAt({0.0f, 0.0f, 1.0f})});
        rig.settle(n);
        const double full = std::sin(kPi / 4.0) * (c.halfRate ? 0.5 : 1.0);
        ASSERT_NEAR(rig.out.channels[0][n - 1], full, 1e-6);

        // The counter falls by the full block length (also at half rate), so the fade lasts 40 ms of
        // processing-rate samples: 40 ms at full rate, 20 ms at half rate.
        int counter = c.rampLength;
        int samples = 0;
        while (counter > 0)
        {
            rig.block(n, 1.0f, false);
            samples += n;
            counter = std::max(0, counter - n);
            // Each block ends at the fade gain of its block.
            if (counter > 0)
            {
                ASSERT_NEAR(rig.out.channels[0][n - 1], full * counter / c.rampLength, 1e-6);
            }
        }
        EXPECT_TRUE(rig.silent(n));
        EXPECT_GE(samples, c.rampLength);
        EXPECT_LT(samples, c.rampLength + n);
        rig.block(n, 1.0f, false);
        EXPECT_TRUE(rig.silent(n));

        // And back in.
        rig.block(n, 1.0f, true);
        EXPECT_NEAR(rig.out.channels[0][n - 1], full * n / c.rampLength, 1e-6);
    }
}

TEST(ErHalfRate, FiveSampleBlocksRenderTwoSamplesAtPositionsZeroAndTwo)
{
    Rig rig(5, true);
    rig.hand({reflectionAt({0.0f, 0.0f, 2.0f})});
    for (int b = 0; b < 3000; ++b)
        rig.block(5);
    // Stuffed block [a, 0, b, 0, 0] through the 2-tap average, after a block that ended in a stuffed zero.
    const double a = 0.5 * 0.5 * std::sin(kPi / 4.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* y = rig.out.channels[ch];
        EXPECT_NEAR(y[0], a, 1e-6);
        EXPECT_NEAR(y[1], a, 1e-6);
        EXPECT_NEAR(y[2], a, 1e-6);
        EXPECT_NEAR(y[3], a, 1e-6);
        EXPECT_EQ(y[4], 0.0f);
    }
}

TEST(ErOutput, WritesOnlyTheChannelsThatExistAndClearsTheRest)
{
    // A third-order reflection renderer given 4 channels renders into those 4 only; given 2 extra ones,
    // it leaves them at zero.
    Rig wide(128, true, PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder);
    ASSERT_EQ(wide.er.getNumChannels(), 16);
    Rig narrow(128, true, PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder);
    AudioBuffer<float> four(128, 4);
    AudioBuffer<float> eighteen(128, 18);
    for (int c = 0; c < 18; ++c)
        std::fill(eighteen.channels[c], eighteen.channels[c] + 128, 7.0f);

    const std::vector<Reflection> list = {reflectionAt({1.0f, 1.0f, 2.0f}),
                                          reflectionAt({-2.0f, 0.0f, -1.0f})};
    wide.hand(list);
    narrow.hand(list);
    Rig spare(128, true, PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder);
    spare.hand(list);
    for (int b = 0; b < 40; ++b)
    {
        for (Rig* r : {&wide, &narrow, &spare})
        {
            std::fill(r->source.begin(), r->source.end(), std::cos(0.3f * static_cast<float>(b)));
            r->line.write(r->source.data(), 128);
        }
        wide.er.process(wide.out, 128, true);
        narrow.er.process(four, 128, true);
        spare.er.process(eighteen, 128, true);
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 128; ++k)
                ASSERT_EQ(four.channels[c][k], wide.out.channels[c][k]);
        for (int c = 0; c < 16; ++c)
            for (int k = 0; k < 128; ++k)
                ASSERT_EQ(eighteen.channels[c][k], wide.out.channels[c][k]);
        for (int c = 16; c < 18; ++c)
            for (int k = 0; k < 128; ++k)
                ASSERT_EQ(eighteen.channels[c][k], 0.0f);
    }
    EXPECT_FALSE(wide.silent(128));
}

TEST(ErOutput, BlocksLongerThanEitherBufferAreCut)
{
    // Built for 64 samples, asked for 256 into a buffer of 256: no write past the 64.
    Rig rig(64, true);
    rig.hand({reflectionAt({0.0f, 0.0f, 2.0f})});
    rig.settle(64);
    AudioBuffer<float> big(256, 2);
    rig.line.write(rig.source.data(), 64);
    rig.er.process(big, 256, true);
    EXPECT_NE(big.channels[0][0], 0.0f);
    for (int k = 64; k < 256; ++k)
        ASSERT_EQ(big.channels[0][k], 0.0f);

    // Built for 256, asked for 256 into a buffer of 32: only the 32 samples that exist are written.
    Rig wide(256, false);
    wide.hand({reflectionAt({0.0f, 0.0f, 2.0f})});
    wide.settle(256);
    AudioBuffer<float> small(32, 2);
    wide.line.write(wide.source.data(), 256);
    wide.er.process(small, 256, true);
    EXPECT_NEAR(small.channels[1][31], 0.5 * std::sin(kPi / 4.0), 1e-6);
}

// ---------------------------------------------------------------------------------------------------------
// Hand-over from the room model's thread

TEST(ErConcurrent, ListsHandedOverWhileProcessingAreRaceFreeAndTheLastOneWins)
{
    constexpr int n = 128;
    Rig rig(n, true);
    std::atomic<bool> stop{false};

    // The room model's thread hands over lists of every length (and null lists) as fast as it can while
    // the audio thread renders; the sanitizer build checks that the two never share data unsynchronised.
    std::thread writer(
        [&]
        {
            std::vector<Reflection> list(EarlyReflections::kMaxReflections);
            int round = 0;
            while (!stop.load(std::memory_order_relaxed))
            {
                const int count = round % 71;
                for (int j = 0; j < count; ++j)
                    list[static_cast<std::size_t>(j)] = reflectionAt({0.0f, 0.0f, 2.0f}, 0.01f);
                if (round % 13 == 0)
                    rig.er.setReflections(nullptr, count, 1.0f, 1.0f, 1.0f, true, {});
                else
                    rig.er.setReflections(list.data(), count, 1.0f, 1.0f, 1.0f, true, {});
                rig.er.setListenerPosition({0.0f, 0.001f * float(round % 3), 0.0f});
                rig.er.setListenerRotation(QLN::QLQuat{});
                ++round;
            }
        });

    for (int b = 0; b < 400; ++b)
    {
        rig.block(n, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                ASSERT_TRUE(std::isfinite(rig.out.channels[c][k]));
    }
    stop.store(true);
    writer.join();

    // The last list handed over is the one rendered.
    const std::vector<Reflection> last(5, reflectionAt({0.0f, 0.0f, 2.0f}, 0.1f));
    rig.hand(last);
    rig.settle(n, 0.1f);
    EXPECT_NEAR(rig.out.channels[0][n - 1], 5 * 0.1 * 0.5 * 0.5 * std::sin(kPi / 4.0), 1e-5);
}

} // namespace
