/*
 * Drives one spatialiser through its public calls, and its distance attenuation and directivity
 * stages alone, and compares the samples with closed forms in double precision or with a second
 * object driven another way. Nearly every rendering takes two steps per block: process() leaves
 * the mono direct path in channel 0, then processPanners() spreads it over the output channels and
 * adds the reflections; the two must run in this order with the same block length. Filters, ramps
 * and delays carry over between blocks, so comparisons use fresh objects and often skip the first
 * samples. The fixture shares three table sets among its tests, and the spatialisers borrow them
 * by plain pointer.
 */
#include "renderer/Spatialiser.h"
#include "renderer/AudioListener.h"
#include "renderer/Exceptions.h"
#include "renderer/SharedData.h"
#include "source/AudioListenerImpl.h"
#include "source/Directivity.h"
#include "source/DistanceAttenuation.h"
#include "source/SpatialiserImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace QLN;

namespace
{

constexpr float kRate = 48000.0f;
constexpr double kPi = 3.14159265358979323846;
// NaN and infinity are handed to setters, distances and the factory to check that they are refused
// or replaced. They cannot be compared with ==, as NaN differs from itself, so the tests look at
// the value kept afterwards or at isfinite().
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Channels = std::vector<std::vector<float>>;

// Builds through the public factory and then hands out the implementation type, because the tests
// also need members such as getPannerSlot() and getActivePanner(). A refused combination records a
// failure but does not stop the test: the caller gets a null pointer, so a test that expects
// trouble has to assert on the result before using it.
std::unique_ptr<SpatialiserImpl> make(SharedData* shared, PannerType direct, int bufferSize = 256,
                                      AmbisonicsFormat directFormat = AmbisonicsFormat::AmbixFirstOrder,
                                      PannerType reflections = PannerType::Stereo,
                                      AmbisonicsFormat reflectionFormat = AmbisonicsFormat::AmbixFirstOrder)
{
    // The factory refuses an ambisonic direct panner together with binaural reflections (see
    // FactoryCodes), so the default reflection type of Stereo would make such a call fail. Callers
    // can therefore name the direct type alone.
    if (direct == PannerType::Ambisonic)
        reflections = PannerType::Ambisonic;
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<Spatialiser> s = CreateSpatialiserUPtr(err, kRate, bufferSize, shared, direct,
                                                           reflections, directFormat, reflectionFormat);
    EXPECT_EQ(err, CoreError::NoError);
    // Ownership moves from one unique_ptr to the other without a moment of double ownership:
    // release() gives the object up before the new pointer takes it. A null result passes through
    // the cast as null.
    return std::unique_ptr<SpatialiserImpl>(static_cast<SpatialiserImpl*>(s.release()));
}

// Uniform noise from a fixed seed: calling it again with the same arguments gives the same
// samples, which is how two objects can be fed identical input, while different seeds give
// unrelated channels. Expected values are computed from the samples, since the distribution's
// exact output may differ between standard libraries.
std::vector<float> noise(int n, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = dist(rng);
    return x;
}

/** Runs process() alone over the input in blocks; returns what it writes to channel 0. */
std::vector<float> renderDirect(Spatialiser& s, const std::vector<float>& input, int block)
{
    const int n = static_cast<int>(input.size());
    AudioBuffer<float> in(block, 1), out(block, 2);
    std::vector<float> result;
    for (int offset = 0; offset < n; offset += block)
    {
        // The last block is whatever remains: 1000 samples in blocks of 256 are rendered as 256,
        // 256, 256 and 232. The buffers keep their full size and the shorter count goes to
        // process().
        const int m = std::min(block, n - offset);
        std::copy(input.begin() + offset, input.begin() + offset + m, in.channels[0]);
        EXPECT_EQ(s.process(in, out, 1, m, 0), 0);
        // Just the m samples of this block are kept, so the result is as long as the input even
        // when the last block is short.
        result.insert(result.end(), out.channels[0], out.channels[0] + m);
    }
    return result;
}

/** Runs process() and processPanners() over the input in blocks, calling perBlock(offset) first. */
template <typename PerBlock>
Channels renderFull(Spatialiser& s, const std::vector<float>& input, int block, PerBlock perBlock)
{
    const int n = static_cast<int>(input.size());
    // The output width is asked of the object, since it depends on the direct panner: 2 for the
    // binaural types and up to 16 for the ambisonic formats. A narrower buffer would make
    // processPanners() return -2.
    const int channels = s.getNumOutputChannels();
    AudioBuffer<float> in(block, 1), out(block, channels);
    Channels result(static_cast<std::size_t>(channels));
    for (int offset = 0; offset < n; offset += block)
    {
        const int m = std::min(block, n - offset);
        // Called ahead of process() so that a position or setting chosen for this offset applies
        // from this block on. Called after it, the change would arrive one block late, by a time
        // that depends on the block length.
        perBlock(offset);
        std::copy(input.begin() + offset, input.begin() + offset + m, in.channels[0]);
        EXPECT_EQ(s.process(in, out, 1, m, 0), 0);
        // Works in place: channel 0 of out holds the mono signal process() has just written and is
        // overwritten with the first output channel. The count has to be the one given to
        // process(), because the reflections are read relative to the block written there.
        EXPECT_EQ(s.processPanners(out, out, m), 0);
        for (int c = 0; c < channels; ++c)
            result[c].insert(result[c].end(), out.channels[c], out.channels[c] + m);
    }
    return result;
}

// Overload for settings that stay constant during the rendering; the callback does nothing.
Channels renderFull(Spatialiser& s, const std::vector<float>& input, int block)
{
    return renderFull(s, input, block, [](int) {});
}

// Sum of squares over the half-open range [from, to). The end is cut to the vector's size, so the
// default SIZE_MAX means up to the end, and a start beyond the end gives 0. The sum runs in double
// so that thousands of small squares are not rounded away.
double energy(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    double e = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

/** |H| at f of the cookbook high shelf (corner f0, q, gain in dB) at 48 kHz, in double. */
double highShelfMagnitude(double f, double f0, double q, double gainDb)
{
    // Divided by 40 and not 20 because the cookbook works with the square root of the linear gain.
    // At -72 dB a is 10^-1.8, about 0.0158, and the plateau above the corner reaches a squared,
    // about 0.00025, which is -72 dB.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / kRate;
    const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), beta = 2.0 * std::sqrt(a) * alpha;
    const double b0 = a * ((a + 1) + (a - 1) * c + beta), b1 = -2 * a * ((a - 1) + (a + 1) * c),
                 b2 = a * ((a + 1) + (a - 1) * c - beta);
    const double a0 = (a + 1) - (a - 1) * c + beta, a1 = 2 * ((a - 1) - (a + 1) * c),
                 a2 = (a + 1) - (a - 1) * c - beta;
    // This is the inverse of the usual z on the unit circle, so b1 and b2 multiply its first and
    // second power directly. The coefficients are left unnormalised: a0 stays in the denominator,
    // where the quotient takes care of it.
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / kRate);
    return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}

// True also for an empty set of channels, so it says nothing about whether anything was rendered;
// it just rules out NaN and infinity in what is there.
bool allFinite(const Channels& c)
{
    for (const auto& ch : c)
        for (float v : ch)
            if (!std::isfinite(v))
                return false;
    return true;
}

// Holds the table sets for the whole suite instead of building them per test. Tests that need no
// tables pass nullptr with an ambisonic or stereo panner and can use plain TEST.
class SpatialiserTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Runs once before the first test of the suite. shared has the tables for both HRTF
        // panners; noTables and standardOnly lack some on purpose, so that creation and panner
        // switching can be tested where a table is absent.
        CoreError err = CoreError::UnknownError;
        shared = QLN_CreateSharedData(&err, kRate, SharedData::HrtfType::All);
        ASSERT_EQ(err, CoreError::NoError);
        CoreError noneErr = CoreError::UnknownError;
        noTables = QLN_CreateSharedData(&noneErr, kRate, SharedData::HrtfType::None);
        standardOnly = QLN_CreateSharedData(&noneErr, kRate, SharedData::HrtfType::StandardFullRate);
    }
    static void TearDownTestSuite()
    {
        // Runs after the last test, when the spatialisers made from these sets have gone out of
        // scope; they were given plain pointers, so the sets have to outlive them. Deleting a null
        // pointer does nothing, which covers a set that could not be created.
        delete shared;
        delete noTables;
        delete standardOnly;
        shared = noTables = standardOnly = nullptr;
    }

    static SharedData* shared;
    static SharedData* noTables;
    static SharedData* standardOnly;
};

// Definitions of the static members. They start as null so that tearing down is well defined even
// if the setup stopped early at its assertion.
SharedData* SpatialiserTest::shared = nullptr;
SharedData* SpatialiserTest::noTables = nullptr;
SharedData* SpatialiserTest::standardOnly = nullptr;

} // namespace

// ------------------------------------------------------------------------------------------------ factory

TEST_F(SpatialiserTest, FactoryCodes)
{
    struct Case
    {
        const char* what;
        float rate;
        int bufferSize;
        SharedData* data;
        // Types and formats are plain integers here and are cast at the call, which lets a row ask
        // for values such as 9 or -1. In these rows 4 is the ambisonic panner, 0 the high-quality
        // and 1 the standard HRTF panner, and 3 is stereo.
        int direct;
        int reflections;
        int directFormat;
        int reflectionFormat;
        CoreError expected;
    };
    // Rows with one wrong argument pin down its code, and the row with buffer size 0 and format 9
    // pins down the order of the checks: the buffer size is reported first. Other rows show which
    // panners need tables: both HRTF types fail without them or without shared data, stereo and
    // ambisonic do not.
    const Case cases[] = {
        {"binaural", kRate, 256, shared, 1, 1, 0, 0, CoreError::NoError},
        {"ambisonic without shared data", kRate, 256, nullptr, 4, 4, 7, 4, CoreError::NoError},
        {"ambisonic direct format 9", kRate, 256, nullptr, 4, 4, 9, 4, CoreError::BadAmbisonicsFormat},
        {"ambisonic direct format -1", kRate, 256, nullptr, 4, 4, -1, 4, CoreError::BadAmbisonicsFormat},
        {"ambisonic reflection format 9", kRate, 256, nullptr, 4, 4, 7, 9, CoreError::BadAmbisonicsFormat},
        {"binaural direct, ambisonic reflections", kRate, 256, shared, 1, 4, 0, 4,
         CoreError::BadAmbisonicsFormat},
        {"ambisonic direct, binaural reflections", kRate, 256, shared, 4, 1, 7, 4,
         CoreError::BadAmbisonicsFormat},
        {"HQ panner without tables", kRate, 256, noTables, 0, 0, 0, 0, CoreError::HrtfTableNotGenerated},
        {"standard panner without tables", kRate, 256, noTables, 1, 3, 0, 0,
         CoreError::HrtfTableNotGenerated},
        {"HRTF panner without shared data", kRate, 256, nullptr, 1, 3, 0, 0,
         CoreError::HrtfTableNotGenerated},
        {"stereo without tables", kRate, 256, noTables, 3, 3, 0, 0, CoreError::NoError},
        {"buffer size 0", kRate, 0, shared, 1, 1, 0, 0, CoreError::BadBufferSize},
        {"buffer size -4", kRate, -4, shared, 1, 1, 0, 0, CoreError::BadBufferSize},
        {"buffer size 0 beats the format", kRate, 0, nullptr, 4, 4, 9, 4, CoreError::BadBufferSize},
        {"sample rate 0", 0.0f, 256, nullptr, 3, 3, 0, 0, CoreError::BadSampleRate},
        {"sample rate NaN", kNaN, 256, nullptr, 3, 3, 0, 0, CoreError::BadSampleRate},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts at a code that no row expects, so a factory that forgot to write the result, on
        // success as well as on failure, would be noticed. It is set again before the second call
        // for the same reason.
        CoreError err = CoreError::OutOfMemory;
        Spatialiser* raw = QLN_CreateSpatialiser(&err, c.rate, c.bufferSize, c.data, PannerType(c.direct),
                                                 PannerType(c.reflections), AmbisonicsFormat(c.directFormat),
                                                 AmbisonicsFormat(c.reflectionFormat));
        EXPECT_EQ(err, c.expected);
        // An object comes back exactly when the code is NoError; a caller may test either one. The
        // delete that follows is harmless for the null case.
        EXPECT_EQ(raw == nullptr, c.expected != CoreError::NoError);
        delete raw;

        err = CoreError::OutOfMemory;
        // The second entry point takes the error by reference and returns an owning pointer. It
        // must agree with the first in code and in null result for the same arguments.
        std::unique_ptr<Spatialiser> owned = CreateSpatialiserUPtr(
            err, c.rate, c.bufferSize, c.data, PannerType(c.direct), PannerType(c.reflections),
            AmbisonicsFormat(c.directFormat), AmbisonicsFormat(c.reflectionFormat));
        EXPECT_EQ(err, c.expected);
        EXPECT_EQ(!owned, c.expected != CoreError::NoError);
    }
}

TEST_F(SpatialiserTest, BadDirectFormatMessage)
{
    // Without this flag a constructor that does not throw would pass unnoticed, since the
    // comparison of the text sits in the handler.
    bool thrown = false;
    try
    {
        // Called directly and not through the factory, which turns the failure into an error code
        // and so hides the exception and its text.
        SpatialiserImpl s(kRate, 64, nullptr, PannerType::Ambisonic, PannerType::Ambisonic,
                          AmbisonicsFormat(9), AmbisonicsFormat::AmbixFirstOrder);
    }
    catch (const BadAmbisonicsFormatException& e)
    {
        thrown = true;
        // The whole text is compared, so its wording, including the numbers and names in it, is
        // part of what the test holds fixed.
        EXPECT_STREQ(e.what(), "Bad Ambisonics format. Line: 69 at: SpatialiserImpl");
    }
    EXPECT_TRUE(thrown);
}

TEST_F(SpatialiserTest, OutputChannelsFollowTheDirectPanner)
{
    // Indexed by the integer value of the format. 4, 9 and 16 are (order + 1) squared for orders
    // 1, 2 and 3, but the two entries of 8 are not squares, so the channel count cannot be
    // computed from an order alone.
    const int expected[] = {4, 8, 4, 9, 4, 9, 8, 16};
    for (int format = 0; format < 8; ++format)
    {
        SCOPED_TRACE(format);
        auto s = make(nullptr, PannerType::Ambisonic, 64, AmbisonicsFormat(format));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getNumOutputChannels(), expected[format]);
        EXPECT_FALSE(s->isBinauralOutput());
    }
    // Value 9 is in the list as well as the types 0 to 3: creation has to succeed for it too and
    // give a two-channel binaural object.
    for (int type : {0, 1, 2, 3, 9})
    {
        auto s = make(shared, PannerType(type));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getNumOutputChannels(), 2);
        EXPECT_TRUE(s->isBinauralOutput());
    }
}

TEST_F(SpatialiserTest, Defaults)
{
    auto s = make(shared, PannerType::HrtfStandard);
    EXPECT_TRUE(s->isRoomEnabled());
    EXPECT_FALSE(s->getAuxFlag());
    EXPECT_EQ(s->getMaxNumReflections(), 70);
    EXPECT_EQ(s->getReflectionOrder(), 1);
    EXPECT_EQ(s->getReflectionLevel(), 1.0f);
    EXPECT_EQ(s->getReflectionWeight(), 1.0f);
    EXPECT_EQ(s->getAttenuationGain(), 1.0f);
    const Vector3 p = s->getPosition();
    // One unit straight ahead, as z points ahead. With the listener at the origin this gives
    // azimuth 0, elevation 0 and distance 1, and at that distance the attenuation is still 1, so a
    // new object passes the direct sound on unchanged in level.
    EXPECT_EQ(p, (Vector3{0, 0, 1}));
    const Aed r = s->getRelativePosition();
    EXPECT_EQ(r.azimuth, 0.0f);
    EXPECT_EQ(r.elevation, 0.0f);
    EXPECT_EQ(r.distance, 1.0f);
    const DirectivityParameters d = s->getDirectivity();
    EXPECT_EQ(d.orientation, QLQuat{});
    EXPECT_EQ(d.effectLevel, 1.0f);
    EXPECT_EQ(d.filterScale, 1.0f);
    EXPECT_EQ(d.coverageAngle, 150.01f);
    EXPECT_TRUE(s->isAutoRoom());
    EXPECT_EQ(s->getCurrentRoomId(), 0);
    EXPECT_EQ(s->getFixedRoomId(), 0);
    s->setAuxFlag(true);
    EXPECT_TRUE(s->getAuxFlag());
}

// ---------------------------------------------------------------------------------------- source selection

TEST_F(SpatialiserTest, InputChannelSelection)
{
    const std::vector<float> left = noise(300, 1), right = noise(300, 2);
    struct Case
    {
        int numInputChannels;
        int channel;
        int expected; // 0 left, 1 right, 2 the mix
    };
    // Selector 100 asks for the mix and 1 for the right channel; other values, such as 5 or -3,
    // fall back to the left. With one input channel, or a count of 0, the left is used whatever is
    // selected, and with 7 channels the choice is still between the first two.
    const Case cases[] = {{2, 0, 0}, {2, 1, 1},   {2, 100, 2}, {2, 5, 0}, {2, -3, 0},
                          {1, 1, 0}, {1, 100, 0}, {0, 1, 0},   {7, 1, 1}, {7, 100, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.numInputChannels << " channels, select " << c.channel);
        auto s = make(shared, PannerType::Stereo, 512);
        // With doppler off there is no propagation delay, so output sample i comes from input
        // sample i. At the default distance of 1 the attenuation gain is 1, which leaves the input
        // selection as the one thing to see.
        s->setDopplerEnabled(false);
        AudioBuffer<float> in(300, 2), out(300, 2);
        std::copy(left.begin(), left.end(), in.channels[0]);
        std::copy(right.begin(), right.end(), in.channels[1]);
        ASSERT_EQ(s->process(in, out, c.numInputChannels, 300, c.channel), 0);
        for (int i = 0; i < 300; ++i)
        {
            // The mix is the sum scaled by 0.707946, about -3 dB: 0.4 and 0.2 give roughly 0.425.
            // The comparison below is exact, so the sum has to be formed first and then scaled, in
            // float, as here.
            const float want = c.expected == 0   ? left[i]
                               : c.expected == 1 ? right[i]
                                                 : (left[i] + right[i]) * 0.707946f;
            ASSERT_EQ(out.channels[0][i], want) << i;
        }
    }
}

TEST_F(SpatialiserTest, NullOrMissingChannelsGiveMinusTwo)
{
    auto s = make(shared, PannerType::Stereo, 64);
    AudioBuffer<float> in(64, 2), out(64, 2);
    // Swapping with this null pointer takes one channel away, and the same swap later puts the
    // buffer's own pointer back. The swaps must stay in pairs, or a later check would fail for the
    // wrong channel.
    float* saved = nullptr;

    std::swap(saved, in.channels[1]);
    EXPECT_EQ(s->process(in, out, 2, 64, 0), -2);
    EXPECT_EQ(s->process(in, out, 1, 64, 0), 0); // the second input channel is not used then
    std::swap(saved, in.channels[1]);

    std::swap(saved, out.channels[1]);
    // The second output channel is present in the buffer but null, and that is refused even though
    // process() produces a mono signal. processPanners() refuses it too.
    EXPECT_EQ(s->process(in, out, 1, 64, 0), -2);
    EXPECT_EQ(s->processPanners(in, out, 64), -2);
    std::swap(saved, out.channels[1]);

    std::swap(saved, in.channels[0]);
    EXPECT_EQ(s->process(in, out, 0, 64, 0), -2);
    EXPECT_EQ(s->processPanners(in, out, 64), -2);
    std::swap(saved, in.channels[0]);

    // An output with fewer channels than the panners write.
    AudioBuffer<float> mono(64, 1);
    EXPECT_EQ(s->processPanners(in, mono, 64), -2);
    // The mono signal fits into a one-channel output, so process() accepts what processPanners()
    // has just refused. A buffer without a second channel is thus treated differently from one
    // whose second channel is null.
    EXPECT_EQ(s->process(in, mono, 1, 64, 0), 0);

    std::vector<float> x(256), y(256);
    EXPECT_EQ(s->processInterleaved(nullptr, y.data(), 1, 64, 0), -2);
    EXPECT_EQ(s->processInterleaved(x.data(), nullptr, 1, 64, 0), -2);
    // One or two interleaved input channels are accepted elsewhere in these tests; 0, 3 and -1 are
    // refused with the same code as a null pointer, even when the count divides evenly, as 63 does
    // by 3.
    EXPECT_EQ(s->processInterleaved(x.data(), y.data(), 0, 64, 0), -2);
    EXPECT_EQ(s->processInterleaved(x.data(), y.data(), 3, 63, 0), -2);
    EXPECT_EQ(s->processInterleaved(x.data(), y.data(), -1, 64, 0), -2);
    EXPECT_EQ(s->processMono(nullptr, y.data(), 64), -2);
    EXPECT_EQ(s->processMono(x.data(), nullptr, 64), -2);
    // Nothing to render is no error: a count of zero or below returns 0 as long as both pointers
    // are given.
    EXPECT_EQ(s->processMono(x.data(), y.data(), 0), 0);
    EXPECT_EQ(s->processMono(x.data(), y.data(), -5), 0);
}

TEST_F(SpatialiserTest, InterleavedAndMonoMatchThePlanarPath)
{
    constexpr int kBlock = 128;
    constexpr int kFrames = 3 * kBlock + 40; // longer than the buffer: rendered in pieces
    const std::vector<float> left = noise(kFrames, 3), right = noise(kFrames, 4);

    auto planar = make(shared, PannerType::HrtfStandard, kBlock);
    // A second object, since filters, ramps and the delay line remember what they have played. One
    // object rendering both forms in turn would start the second from the state left by the first.
    // Both get the same position and the same block boundaries.
    auto interleavedOne = make(shared, PannerType::HrtfStandard, kBlock);
    for (auto* s : {planar.get(), interleavedOne.get()})
        s->setPosition({1.0f, 0.5f, 2.0f});

    // Planar, block by block, with the (L + R) mix.
    Channels expected(2);
    AudioBuffer<float> in(kBlock, 2), out(kBlock, 2);
    for (int offset = 0; offset < kFrames; offset += kBlock)
    {
        const int m = std::min(kBlock, kFrames - offset);
        std::copy(left.begin() + offset, left.begin() + offset + m, in.channels[0]);
        std::copy(right.begin() + offset, right.begin() + offset + m, in.channels[1]);
        // Selector 100 again asks for the mix of both input channels, and the interleaved call
        // below has to make the same choice.
        ASSERT_EQ(planar->process(in, out, 2, m, 100), 0);
        ASSERT_EQ(planar->processPanners(out, out, m), 0);
        for (int c = 0; c < 2; ++c)
            expected[c].insert(expected[c].end(), out.channels[c], out.channels[c] + m);
    }

    // Interleaved, one buffer at a time (the last call with one odd sample that does not make a frame).
    std::vector<float> inter(2 * kFrames + 1, 0.0f), result(2 * kFrames, -7.0f);
    for (int i = 0; i < kFrames; ++i)
    {
        inter[2 * i] = left[i];
        inter[2 * i + 1] = right[i];
    }
    for (int offset = 0; offset < kFrames; offset += kBlock)
    {
        const int m = std::min(kBlock, kFrames - offset);
        // The count is in samples, not frames. The last block has 40 frames and is passed as 81
        // samples; the odd one must be dropped, giving 40 frames of output. The input array has
        // one extra element to hold it.
        const int count = 2 * m + (offset + m == kFrames ? 1 : 0);
        ASSERT_EQ(interleavedOne->processInterleaved(inter.data() + 2 * offset, result.data() + 2 * offset, 2,
                                                     count, 100),
                  0);
    }
    for (int i = 0; i < kFrames; ++i)
    {
        // Equal up to the filters' anti-denormal offsets, which differ between objects.
        ASSERT_NEAR(result[2 * i], expected[0][i], 1e-7) << i;
        ASSERT_NEAR(result[2 * i + 1], expected[1][i], 1e-7) << i;
    }

    // Mono: adds to what out holds, all at once (in pieces of the buffer size).
    auto monoOne = make(shared, PannerType::HrtfStandard, kBlock);
    // The reference for the mono form is the interleaved form with one input channel, whose
    // agreement with the planar path has been checked above for two channels.
    auto monoRef = make(shared, PannerType::HrtfStandard, kBlock);
    // processMono() adds while processInterleaved() writes. Starting one array at 1 makes the
    // difference visible: the expected result is 1 plus the reference, and an implementation that
    // overwrites would be off by 1.
    std::vector<float> ref(2 * kFrames, 0.0f), added(2 * kFrames, 1.0f);
    for (int offset = 0; offset < kFrames; offset += kBlock)
        ASSERT_EQ(monoRef->processInterleaved(left.data() + offset, ref.data() + 2 * offset, 1,
                                              std::min(kBlock, kFrames - offset), 0),
                  0);
    ASSERT_EQ(monoOne->processMono(left.data(), added.data(), kFrames), 0);
    // The bound is wider than the 1e-7 used above because the sums lie near 1, where neighbouring
    // floats are about 1.2e-7 apart.
    for (int i = 0; i < 2 * kFrames; ++i)
        ASSERT_NEAR(added[i], 1.0f + ref[i], 1e-6) << i;
}

// A count above the buffer size is cut to it: the call reads and writes one buffer's frames of the
// caller's arrays, sized here to exactly what the count names (in, checked by ASan) and to one buffer
// followed by a guard zone that must stay untouched (out).
TEST_F(SpatialiserTest, InterleavedCountAboveTheBufferIsCutToIt)
{
    constexpr int kBlock = 64;
    constexpr float kGuard = 12345.0f;
    // The counts are one frame too many, three buffers and a very large number: for two channels
    // 130, 384 and 100000 samples against the 128 that fill a buffer of 64 frames. For one channel
    // the first two are 65 and 192.
    for (int inputs : {1, 2})
        for (int count : {inputs * kBlock + inputs, 3 * inputs * kBlock, 100000})
        {
            SCOPED_TRACE(std::to_string(inputs) + " channels, count " + std::to_string(count));
            auto cut = make(shared, PannerType::HrtfStandard, kBlock);
            auto exact = make(shared, PannerType::HrtfStandard, kBlock);
            const std::vector<float> in = noise(count, 8);
            std::vector<float> out(2 * kBlock + 16, kGuard), expected(2 * kBlock, 0.0f);
            ASSERT_EQ(cut->processInterleaved(in.data(), out.data(), inputs, count, 0), 0);
            // The reference is asked for exactly one buffer of frames from the same input, so the
            // cut call has to give the first 64 frames and nothing of what follows.
            ASSERT_EQ(exact->processInterleaved(in.data(), expected.data(), inputs, inputs * kBlock, 0), 0);
            for (int i = 0; i < 2 * kBlock; ++i)
                ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-7)
                    << i;
            for (std::size_t i = 2 * kBlock; i < out.size(); ++i)
                ASSERT_EQ(out[i], kGuard) << "written past one buffer at " << i;
        }
}

// A fresh spatialiser with a head-model panner plays its first block at full level: an impulse at its very
// first sample comes out as one a block later does, in every direction (the ears' shelves and delays start
// on their coefficients instead of gliding up from zero).
TEST_F(SpatialiserTest, AFreshSpatialiserPlaysItsFirstBlockAtFullLevel)
{
    constexpr int kBlock = 256;
    for (PannerType type : {PannerType::HrtfHq, PannerType::HrtfStandard, PannerType::Approx})
        for (float azimuth : {0.0f, 60.0f, -120.0f})
        {
            SCOPED_TRACE("panner " + std::to_string(static_cast<int>(type)) + ", azimuth " +
                         std::to_string(azimuth));
            auto first = make(shared, type, kBlock), later = make(shared, type, kBlock);
            // The two inputs hold the same impulse, at sample 0 and at sample 256. The second
            // object has rendered a silent block before its impulse arrives, so its filters and
            // gains have settled; the first has had no such time.
            std::vector<float> atStart(8 * kBlock, 0.0f), aBlockLater(8 * kBlock, 0.0f);
            atStart[0] = 1.0f;
            aBlockLater[kBlock] = 1.0f;
            for (auto* s : {first.get(), later.get()})
                s->setPolarPosition(azimuth, 0.0f, 1.0f);
            const Channels a = renderFull(*first, atStart, kBlock);
            const Channels b = renderFull(*later, aBlockLater, kBlock);
            for (int c = 0; c < 2; ++c)
            {
                // Energies are compared in decibels: 0.01 dB allows about 0.23 percent. The lower
                // limit on eb makes sure that there is sound in the reference, as two silent
                // outputs would otherwise give a meaningless ratio.
                const double ea = energy(a[c]), eb = energy(b[c]);
                ASSERT_GT(eb, 0.01);
                EXPECT_NEAR(10.0 * std::log10(ea / eb), 0.0, 0.01) << "ear " << c;
                // The later rendering is read one block further on to line the impulses up. The
                // loop stops a block early because the last samples of the first rendering have no
                // partner there.
                for (int i = 0; i + kBlock < static_cast<int>(a[c].size()); ++i)
                    ASSERT_NEAR(a[c][i], b[c][i + kBlock], 1e-5) << "ear " << c << " sample " << i;
            }
        }
}

TEST_F(SpatialiserTest, ProcessLimitsTheBlockToTheBuffers)
{
    auto s = make(shared, PannerType::Stereo, 64);
    AudioBuffer<float> in(32, 1), out(32, 2);
    // More samples than either buffer holds: only the buffers' 32 are touched (ASan checks the rest).
    EXPECT_EQ(s->process(in, out, 1, 1000, 0), 0);
    // The limit comes from the smaller of the sizes involved: the object was made for 64 samples,
    // the buffers hold 32, and 1000 are asked for.
    EXPECT_EQ(s->processPanners(out, out, 1000), 0);
}

// ------------------------------------------------------------------------------------ distance attenuation

TEST(DistanceAttenuation, LawsAndTheirGuards)
{
    struct Case
    {
        int mode;
        float minDistance, maxDistance, rolloff;
        bool mute;
        float distance;
        double expected;
    };
    // The law of mode 0 between the two distances is the minimum over the distance, raised to the
    // rolloff: 2 over 8 squared is 0.0625. Computed in double, so the float result is held to an
    // independent value.
    const auto inverse = [](double mn, double d, double r) { return std::pow(mn / d, r); };
    // Beyond the maximum, mode 0 holds the gain reached there, 1/1000 at distance 2000, unless
    // muting is chosen, which applies from the maximum itself on. Mode 1 falls as 1 - d / max and
    // not from the minimum: with 10 and 100 a distance of 20 gives 0.8. Up to the minimum the gain
    // is 1 in both modes.
    const Case cases[] = {
        {0, 1, 1000, 1, false, 10, 0.1},
        {0, 1, 1000, 1, false, 2000, 0.001},
        {0, 1, 1000, 1, true, 2000, 0.0},
        {0, 1, 1000, 1, true, 1000, 0.0},
        {0, 1, 1000, 1, false, 0, 1.0},
        {0, 1, 1000, 1, false, -5, 1.0},
        {0, 1, 1000, 1, false, kNaN, 1.0}, // NaN counts as distance 1
        {0, 1, 1000, 1, false, kInf, 0.001},
        {0, 2, 100, 2, false, 8, inverse(2, 8, 2)},
        {0, 2, 100, 0, false, 8, inverse(2, 8, 0.01)}, // rolloff below 0.01 counts as 0.01
        {0, 0, 100, 1, false, 8, inverse(1e-8, 8, 1)}, // a minimum of 0 counts as 1e-8
        {0, 5, 1, 1, false, 3, 1.0},                   // d <= min wins
        {1, 1, 1000, 1, false, 500, 0.5},
        {1, 1, 1000, 1, false, 0.5, 1.0},
        {1, 1, 1000, 1, false, 1000, 0.0},
        {1, 1, 1000, 1, false, 2000, 0.0},
        {1, 1, 1000, 1, false, kInf, 0.0},
        {1, 10, 100, 1, false, 20, 0.8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " d " << c.distance << " min " << c.minDistance);
        DistanceAttenuation a(64);
        a.setMode(c.mode);
        a.setProperties({c.minDistance, c.maxDistance, c.rolloff, c.mute});
        // The properties are set before update(), which turns the distance into a gain with
        // whatever mode and limits are in force at that moment.
        a.update(c.distance);
        EXPECT_NEAR(a.getAttenuationGain(), c.expected, 1e-6 * std::max(1.0, c.expected));
    }
}

TEST(DistanceAttenuation, ModesChooseTheGainAndTheRampReachesIt)
{
    DistanceAttenuation a(16);
    a.setProperties({1.0f, 1000.0f, 1.0f, false});
    a.setGain(2.0f);
    // The multiplier is applied on top of the law: at distance 10 the law gives 0.1, so the target
    // is 0.2. The current gain is still 1, and process() has to travel from there to the target.
    a.update(10.0f);
    EXPECT_FLOAT_EQ(a.getTargetGain(), 0.2f);

    // First block ramps from 1 to 0.2 linearly; the next holds 0.2.
    std::vector<float> x(16, 1.0f);
    a.process(x.data(), 16);
    // Both ends belong to the block: sample 0 still has the old gain and sample 15 has the new
    // one, hence the division by 15. Sample 5 gets 1 - 0.8 x 5 / 15, about 0.733.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(x[i], 1.0 + (0.2 - 1.0) * i / 15.0, 1e-6) << i;
    std::fill(x.begin(), x.end(), 1.0f);
    a.process(x.data(), 16);
    for (float v : x)
        EXPECT_FLOAT_EQ(v, 0.2f);

    a.setMode(2); // bypass: only the multiplier
    EXPECT_FLOAT_EQ(a.getTargetGain(), 2.0f);
    // Mode 3 replaces the law by the custom gain, and the multiplier still applies: 0.25 times 2
    // is 0.5.
    a.setMode(3);
    a.setCustomGain(0.25f);
    EXPECT_FLOAT_EQ(a.getTargetGain(), 0.5f);
    // A negative custom gain is cut to 0, so it silences the source instead of inverting its
    // phase.
    a.setCustomGain(-1.0f);
    EXPECT_EQ(a.getCustomGain(), 0.0f);
    // The law's last gain is kept while another mode is in force: returning to mode 0 gives 0.2
    // again without a new update().
    a.setMode(0);
    EXPECT_FLOAT_EQ(a.getTargetGain(), 0.2f);

    // A block longer than the ramp's buffer is still scaled throughout.
    std::vector<float> longBlock(50, 1.0f);
    // The object was made for 16 samples and gets 50. No process() call came between the mode
    // changes, so its current gain is still 0.2 and the block needs no ramp: each sample is
    // expected at the final gain.
    a.process(longBlock.data(), 50);
    for (float v : longBlock)
        EXPECT_FLOAT_EQ(v, 0.2f);

    EXPECT_THROW(DistanceAttenuation(0), BufferSizeException);
    // EXPECT_THROW checks the type alone, so the text needs a handler, and the flag makes sure the
    // handler was reached.
    bool thrown = false;
    try
    {
        DistanceAttenuation bad(-1);
    }
    catch (const BufferSizeException& e)
    {
        thrown = true;
        EXPECT_STREQ(e.what(), "Bad buffer size. Line: 22 at: DistanceAttenuation");
    }
    EXPECT_TRUE(thrown);
}

TEST(DistanceAttenuation, MuteBeyondMaxStaysTheCallersChoice)
{
    // Passing through the range must not clear the caller's flag: beyond the maximum the source is muted
    // again however often it came back in between.
    DistanceAttenuation a(8);
    // Maximum 100 with muting on. Distance 10 gives 0.1 and distance 200 gives 0; three rounds
    // show that the state isMutedBeyondMax() reports is recomputed by each update() and is
    // separate from the flag the caller set.
    a.setProperties({1.0f, 100.0f, 1.0f, true});
    for (int round = 0; round < 3; ++round)
    {
        a.update(10.0f);
        EXPECT_FLOAT_EQ(a.getAttenuationGain(), 0.1f);
        EXPECT_FALSE(a.isMutedBeyondMax());
        a.update(200.0f);
        EXPECT_EQ(a.getAttenuationGain(), 0.0f);
        EXPECT_TRUE(a.isMutedBeyondMax());
    }
    EXPECT_TRUE(a.getProperties().muteBeyondMax);

    // Mode 1 mutes beyond the maximum whatever the flag says, and leaves the flag alone.
    a.setProperties({1.0f, 100.0f, 1.0f, false});
    a.setMode(1);
    a.update(200.0f);
    EXPECT_EQ(a.getAttenuationGain(), 0.0f);
    a.setMode(0);
    // With the flag still false, mode 0 holds the gain at the maximum, 1/100. A result of 0 would
    // mean that the stay in mode 1 had changed the caller's choice.
    a.update(200.0f);
    EXPECT_FLOAT_EQ(a.getAttenuationGain(), 0.01f);
}

TEST_F(SpatialiserTest, AttenuationModesOnTheDirectPath)
{
    struct Case
    {
        int mode;
        Vector3 position;
        bool mute;
        double expectedGain;
    };
    const Case cases[] = {
        {0, {0, 0, 10}, false, 0.1}, {0, {0, 0, 2000}, false, 0.001}, {0, {0, 0, 2000}, true, 0.0},
        {0, {0, 0, 0}, false, 1.0},  {1, {0, 500, 0}, false, 0.5},    {1, {-30, 0, 40}, false, 0.95},
        {2, {0, 0, 10}, false, 1.0}, {3, {0, 0, 10}, false, 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " z " << c.position.z);
        auto s = make(shared, PannerType::Stereo, 256);
        // Without doppler there is no delay, so input and output can be compared sample by sample
        // even at a distance of 2000.
        s->setDopplerEnabled(false);
        s->setAttenuationProperties(1.0f, 1000.0f, 1.0f, c.mute);
        s->setAttenuationMode(c.mode);
        // Set for every row, though it counts in mode 3 alone; in the other modes it must have no
        // effect on the result.
        s->setCustomAttenuationGain(0.25f);
        s->setPosition(c.position);
        const std::vector<float> x = noise(1024, 5);
        // Positions become distances from the listener at the origin: (-30, 0, 40) is 50 units
        // away, so the linear law with maximum 1000 gives 1 - 0.05 = 0.95. Mode 2 leaves the level
        // alone.
        const std::vector<float> y = renderDirect(*s, x, 256);
        // From the second block on the ramp has reached the gain.
        for (int i = 256; i < 1024; ++i)
            ASSERT_NEAR(y[i], x[i] * c.expectedGain, 1e-6) << i;
        // The getter reports the distance law, which modes 2 and 3 do not use for the sound, so it
        // is compared in the modes where both are the same number.
        if (c.mode < 2)
        {
            EXPECT_NEAR(s->getAttenuationGain(), c.expectedGain, 1e-7);
        }
    }
}

TEST_F(SpatialiserTest, AttenuationDistancesAreWorldUnits)
{
    // The error code lives in a temporary that ends with this statement; the test relies on the
    // returned pointer alone to see whether creation worked.
    auto listener = CreateAudioListenerUPtr(*std::make_unique<CoreError>(), 340.0f, 2.0f);
    ASSERT_TRUE(listener);
    auto s = make(shared, PannerType::Stereo);
    listener->addListener(s.get());
    listener->setWorldScale(2.0f); // tells the spatialiser
    // Minimum and maximum are given in world units, like the position. Dividing both by the scale
    // leaves their ratio to the distance unchanged: 2 over 20 is the same 0.1 as 1 over 10.
    s->setAttenuationProperties(2.0f, 2000.0f, 1.0f, false);
    s->setPosition({0.0f, 0.0f, 20.0f}); // 10 engine units, min 1, max 1000
    renderDirect(*s, noise(256, 6), 256);
    EXPECT_NEAR(s->getAttenuationGain(), 0.1, 1e-7);
    EXPECT_NEAR(s->getRelativePosition().distance, 10.0, 1e-5);
    // The listener was given a plain pointer, and s is destroyed before it because it was declared
    // later. Removing it first leaves the listener with no pointer to a dead object.
    listener->removeListener(s.get());
}

TEST_F(SpatialiserTest, GainScalesTheDirectPathAndIgnoresNonNumbers)
{
    auto s = make(shared, PannerType::Stereo);
    s->setDopplerEnabled(false);
    s->setGain(0.5f);
    // The last finite value stays in force: NaN and infinity are ignored, not replaced by a
    // default, so the gain is still 0.5.
    s->setGain(kNaN);
    s->setGain(kInf);
    const std::vector<float> x = noise(512, 7);
    const std::vector<float> y = renderDirect(*s, x, 256);
    // Starts at the second block because the first one ramps from the initial gain of 1 down to
    // 0.5.
    for (int i = 256; i < 512; ++i)
        ASSERT_FLOAT_EQ(y[i], x[i] * 0.5f);
}

// ------------------------------------------------------------------------------------------- plain setters

TEST_F(SpatialiserTest, ReflectionSettingsAreClamped)
{
    auto s = make(shared, PannerType::HrtfStandard);
    // The decibel setter limits to the range from -96 to 6 dB before converting; 6 dB is about
    // 1.995. The linear setter has its own limits, 0 and 2, so the two ranges do not quite meet at
    // the top. NaN leaves the level as it was.
    s->setReflectionLevelDecibels(12.0f);
    EXPECT_FLOAT_EQ(s->getReflectionLevel(), static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
    EXPECT_NEAR(s->getReflectionLevelDecibels(), 6.0f, 1e-5f);
    s->setReflectionLevelDecibels(-200.0f);
    EXPECT_FLOAT_EQ(s->getReflectionLevel(), static_cast<float>(std::pow(10.0, -96.0 / 20.0)));
    s->setReflectionLevelDecibels(-6.0f);
    EXPECT_NEAR(s->getReflectionLevel(), std::pow(10.0, -6.0 / 20.0), 1e-6);
    s->setReflectionLevel(-1.0f);
    EXPECT_EQ(s->getReflectionLevel(), 0.0f);
    s->setReflectionLevel(3.0f);
    EXPECT_EQ(s->getReflectionLevel(), 2.0f);
    s->setReflectionLevel(kNaN);
    EXPECT_EQ(s->getReflectionLevel(), 2.0f);

    s->setReflectionWeight(1.5f);
    EXPECT_EQ(s->getReflectionWeight(), 1.0f);
    s->setReflectionWeight(-0.5f);
    EXPECT_EQ(s->getReflectionWeight(), 0.0f);
    s->setReflectionWeight(0.3f);
    EXPECT_EQ(s->getReflectionWeight(), 0.3f);

    // Orders are limited from above, to 3, but a negative one is stored as given.
    s->setReflectionOrder(5);
    EXPECT_EQ(s->getReflectionOrder(), 3);
    s->setReflectionOrder(-2);
    EXPECT_EQ(s->getReflectionOrder(), -2);

    // The number is stored as given, even 100 or -3. The limits are applied when a list is handed
    // over, as ReflectionHandOverClampsTheCount shows.
    s->setMaxNumReflections(100);
    EXPECT_EQ(s->getMaxNumReflections(), 100);
    s->setMaxNumReflections(-3);
    EXPECT_EQ(s->getMaxNumReflections(), -3);
}

// ---------------------------------------------------------------------------------------------- panners

TEST_F(SpatialiserTest, SwitchesToOrFromTheAmbisonicPannerAreIgnored)
{
    auto binaural = make(shared, PannerType::HrtfStandard);
    binaural->setPannerType(PannerType::Ambisonic);
    binaural->setReflectionPannerType(PannerType::Ambisonic);
    // Two blocks are rendered before looking, so that a request which was wrongly accepted would
    // have had its chance to take effect.
    renderFull(*binaural, noise(512, 8), 256);
    EXPECT_EQ(binaural->getCurrentPannerType(), PannerType::HrtfStandard);
    EXPECT_EQ(binaural->getCurrentReflectionPannerType(), PannerType::Stereo);
    // The second slot is where a switch would have placed the new panner. Null shows that the
    // request was dropped, not merely delayed or faded.
    EXPECT_EQ(binaural->getPannerSlot(1), nullptr);

    auto ambisonic = make(nullptr, PannerType::Ambisonic, 256, AmbisonicsFormat::AmbixThirdOrder);
    ambisonic->setPannerType(PannerType::HrtfStandard);
    ambisonic->setReflectionPannerType(PannerType::Stereo);
    const Channels out = renderFull(*ambisonic, noise(512, 9), 256);
    EXPECT_EQ(ambisonic->getCurrentPannerType(), PannerType::Ambisonic);
    EXPECT_EQ(ambisonic->getCurrentReflectionPannerType(), PannerType::Ambisonic);
    // Sixteen channels, the width of the third-order format, show that the output layout did not
    // change either. A switch between panner families would change the number of channels a caller
    // must provide.
    EXPECT_EQ(out.size(), 16u);

    // The reflection type does change between binaural types.
    binaural->setReflectionPannerType(PannerType::Approx);
    renderFull(*binaural, noise(256, 10), 256);
    EXPECT_EQ(binaural->getCurrentReflectionPannerType(), PannerType::Approx);
}

TEST_F(SpatialiserTest, PannerSwitchCrossFadesOverOneHundredMilliseconds)
{
    constexpr int kBlock = 256;
    const int fade = static_cast<int>(kRate * 0.1f); // 4800 samples
    auto s = make(shared, PannerType::HrtfStandard, kBlock);
    s->setPosition({1.0f, 0.0f, 1.0f});
    // Plays a while on the first panner, so that the switch happens in running sound and not on a
    // fresh object. The pointer taken afterwards identifies that panner for the rest of the test.
    renderFull(*s, noise(4 * kBlock, 11), kBlock);
    const Panner* before = s->getActivePanner();
    ASSERT_NE(before, nullptr);

    s->setPannerType(PannerType::Approx);
    AudioBuffer<float> in(kBlock, 1), out(kBlock, 2);
    const std::vector<float> x = noise(30 * kBlock, 12);
    const Panner* after = nullptr;
    // With blocks of 256 the old panner must be active up to block 18, after 4608 samples, and
    // inactive from block 19 on, after 4864: the fade of 4800 ends inside that block. Thirty
    // blocks leave a stretch in which the new panner plays alone.
    for (int b = 1; b <= 30; ++b)
    {
        std::copy(x.begin() + (b - 1) * kBlock, x.begin() + b * kBlock, in.channels[0]);
        ASSERT_EQ(s->process(in, out, 1, kBlock, 0), 0);
        ASSERT_EQ(s->processPanners(out, out, kBlock), 0);
        // The request takes effect in the first block rendered after it. The new panner is another
        // object, because both have to sound at once while they cross-fade.
        if (b == 1)
        {
            EXPECT_EQ(s->getCurrentPannerType(), PannerType::Approx);
            after = s->getActivePanner();
            ASSERT_NE(after, nullptr);
            ASSERT_NE(after, before);
        }
        SCOPED_TRACE(b);
        EXPECT_EQ(s->getActivePanner(), after);
        EXPECT_TRUE(after->isActive());
        // The old panner sounds until its fade has run 4800 samples down, then only the new one.
        EXPECT_EQ(before->isActive(), b * kBlock < fade);
        // The direction of the last fade stays readable after it has ended: the old panner keeps
        // reporting that it is not fading in, and the new one that it is.
        EXPECT_FALSE(before->isFadingIn());
        EXPECT_TRUE(after->isFadingIn());
    }
    EXPECT_GT(energy(std::vector<float>(out.channels[0], out.channels[0] + kBlock)), 0.0);

    // Following the listener-wide type switches back.
    s->onPannerTypeChanged(static_cast<int>(PannerType::HrtfStandard));
    // The listener-wide type was passed on just before, and is used once following is turned on.
    // It takes precedence over the type chosen with setPannerType().
    s->setFollowListenerPannerType(true);
    renderFull(*s, noise(kBlock, 13), kBlock);
    EXPECT_EQ(s->getCurrentPannerType(), PannerType::HrtfStandard);
    // Switching back revives the panner object that faded out earlier. The other one is still
    // active, as one block is far less than the 4800 samples of its fade.
    EXPECT_EQ(s->getActivePanner(), before);
    EXPECT_TRUE(after->isActive());
}

TEST_F(SpatialiserTest, SwitchToATypeWithoutItsTableIsIgnored)
{
    auto s = make(standardOnly, PannerType::HrtfStandard);
    s->setPannerType(PannerType::HrtfHq); // this shared data has no high-quality table
    renderFull(*s, noise(512, 14), 256);
    EXPECT_EQ(s->getCurrentPannerType(), PannerType::HrtfStandard);
    // A refused switch must not block the next one: stereo needs no table and is accepted right
    // after.
    s->setPannerType(PannerType::Stereo);
    renderFull(*s, noise(256, 15), 256);
    EXPECT_EQ(s->getCurrentPannerType(), PannerType::Stereo);
}

TEST_F(SpatialiserTest, SpreadGoesToTheActiveAmbisonicPanner)
{
    // A source straight ahead in first-order ambiX: (W, Y, Z, X) = (1, 0, 0, 1) times the order weights,
    // 1.3 and 0.65 for spread 1.
    auto s = make(nullptr, PannerType::Ambisonic, 256, AmbisonicsFormat::AmbixFirstOrder);
    s->setRoomEnabled(false);
    s->setSpread(1.0f);
    const Channels out = renderFull(*s, std::vector<float>(2048, 1.0f), 256);
    // The last of 2048 samples of a constant input: by then the gain ramps have settled, so each
    // output channel shows its gain directly.
    const std::size_t last = 2047;
    EXPECT_NEAR(out[0][last], 1.3, 1e-5);
    EXPECT_NEAR(out[1][last], 0.0, 1e-5);
    EXPECT_NEAR(out[2][last], 0.0, 1e-5);
    EXPECT_NEAR(out[3][last], 0.65, 1e-5);
}

// ---------------------------------------------------------------------------------------------- position

TEST_F(SpatialiserTest, PolarPositionsAroundTheListener)
{
    auto s = make(shared, PannerType::Stereo);
    // A distance of 0 would lose the direction, so it is raised to 1e-8 and the source stays
    // straight ahead. The attenuation is 1 there, as for other distances up to the minimum.
    s->setPolarPosition(0.0f, 0.0f, 0.0f);
    const Vector3 p = s->getPosition();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 1e-8f);
    EXPECT_EQ(s->getRelativePosition().azimuth, 0.0f);
    EXPECT_FLOAT_EQ(s->getRelativePosition().distance, 1e-8f);
    renderDirect(*s, noise(256, 16), 256);
    EXPECT_EQ(s->getAttenuationGain(), 1.0f);

    s->setListenerPosition({1.0f, 2.0f, 3.0f});
    // Azimuth 90 is to the right, which is x, and elevation lifts along y. Around the listener at
    // (1, 2, 3) this gives about (2.73, 3, 3): 2 cos 30 is 1.73 and 2 sin 30 is 1.
    s->setPolarPosition(90.0f, 30.0f, 2.0f);
    const double e = 30.0 * kPi / 180.0;
    const Vector3 q = s->getPosition();
    EXPECT_NEAR(q.x, 1.0 + 2.0 * std::cos(e), 1e-5);
    EXPECT_NEAR(q.y, 2.0 + 2.0 * std::sin(e), 1e-5);
    EXPECT_NEAR(q.z, 3.0, 1e-5);
    const Aed r = s->getRelativePosition();
    EXPECT_NEAR(r.azimuth, 90.0, 1e-3);
    EXPECT_NEAR(r.elevation, 30.0, 1e-3);
    EXPECT_NEAR(r.distance, 2.0, 1e-5);

    // With world scale 2 the polar distance is in world units around the listener.
    s->setListenerWorldScale(2.0f);
    s->setListenerPosition({2.0f, 0.0f, 0.0f}); // engine units: the world point (4, 0, 0)
    s->setPolarPosition(0.0f, 0.0f, 2.0f);
    // The source is 2 world units from the listener's world point, which is 1 engine unit; the
    // relative position is reported in engine units. Taking the listener's position for world
    // units would put the source far to one side.
    const Aed scaled = s->getRelativePosition();
    EXPECT_NEAR(scaled.azimuth, 0.0, 1e-3);
    EXPECT_NEAR(scaled.distance, 1.0, 1e-5);
    s->setPolarPosition(0.0f, 0.0f, 0.0f);
    EXPECT_LT(s->getRelativePosition().distance, 1e-7f);
}

TEST_F(SpatialiserTest, RelativePositionFollowsTheListener)
{
    CoreError err = CoreError::UnknownError;
    auto listener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
    ASSERT_TRUE(listener);
    auto s = make(shared, PannerType::HrtfStandard);
    // From here on the listener passes its position, rotation and scale on to the spatialiser. The
    // source position is set once, and the changes below must show without setting it again.
    listener->addListener(s.get());
    s->setPosition({0.0f, 0.0f, 4.0f});

    // The listener turns 90 degrees to the right: the source straight ahead is now on its left.
    listener->setRotationEuler({0.0f, 90.0f, 0.0f});
    EXPECT_NEAR(s->getRelativePosition().azimuth, -90.0, 1e-3);
    EXPECT_NEAR(s->getRelativePosition().distance, 4.0, 1e-5);

    // It walks up to the source without the source being set again.
    listener->setRotation(QLQuat{});
    listener->setPosition({0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(s->getRelativePosition().azimuth, 0.0, 1e-4);
    EXPECT_NEAR(s->getRelativePosition().distance, 3.0, 1e-5);
    listener->setPosition({0.0f, 0.0f, 6.0f});
    // The listener has walked past the source, which is now exactly behind. Plus and minus 180
    // degrees are the same direction there, so the sign is not held to either.
    EXPECT_NEAR(std::fabs(s->getRelativePosition().azimuth), 180.0, 1e-3);

    // A world scale of 2 halves every distance.
    listener->setPosition({0.0f, 0.0f, 0.0f});
    listener->setWorldScale(2.0f);
    EXPECT_NEAR(s->getRelativePosition().distance, 2.0, 1e-5);
    // getPosition() returns the world position as it was set; the scale affects the relative
    // position alone.
    EXPECT_EQ(s->getPosition(), (Vector3{0.0f, 0.0f, 4.0f}));

    listener->removeListener(s.get());
    // After the removal the listener's moves no longer arrive. The relative distance stays at the
    // last value, 2, although the listener is now far away.
    listener->setPosition({0.0f, 0.0f, 100.0f});
    EXPECT_NEAR(s->getRelativePosition().distance, 2.0, 1e-5);
}

TEST_F(SpatialiserTest, NonNumbersNeverReachTheAudio)
{
    for (PannerType type : {PannerType::HrtfStandard, PannerType::HrtfHq, PannerType::Approx,
                            PannerType::Stereo, PannerType::Ambisonic})
    {
        SCOPED_TRACE(static_cast<int>(type));
        auto s = make(shared, type, 128, AmbisonicsFormat::AmbixThirdOrder);
        s->setDirectivityEnabled(true);
        // A valid position first, so that the refused ones have something to leave in place. A
        // position with one bad component is refused whole: (0, infinity, 0) does not change x or
        // z either.
        s->setPosition({3.0f, 1.0f, 2.0f});
        s->setPosition({kNaN, 0.0f, 0.0f});
        s->setPosition({0.0f, kInf, 0.0f});
        EXPECT_EQ(s->getPosition(), (Vector3{3.0f, 1.0f, 2.0f}));
        s->setPolarPosition(kNaN, 0.0f, 1.0f);
        s->setPolarPosition(0.0f, 0.0f, kInf);
        EXPECT_EQ(s->getPosition(), (Vector3{3.0f, 1.0f, 2.0f}));
        s->setListenerPosition({kNaN, kNaN, kNaN});
        s->setListenerRotation(QLQuat{kNaN, 0.0f, 0.0f, 1.0f});
        // Positions are divided by the world scale, so 0 would give infinities and a negative
        // scale would mirror the scene. These values are ignored like NaN.
        s->setListenerWorldScale(0.0f);
        s->setListenerWorldScale(kNaN);
        s->setListenerWorldScale(-1.0f);
        s->setDirectivity(QLQuat{kNaN, kInf, 0.0f, 1.0f}, kNaN, kNaN);
        s->setAttenuationProperties(kNaN, kInf, kNaN, false);
        s->setCustomAttenuationGain(kNaN);
        s->setDopplerLevel(kNaN);
        s->setSpread(kNaN);
        s->setReflectionLevel(kNaN);
        s->setReflectionWeight(kNaN);
        s->setReflectionLevelDecibels(kNaN);
        s->setGain(kNaN);
        // Checked before rendering: if the geometry were already not finite, the sound could not
        // tell which setter let the value through.
        const Aed r = s->getRelativePosition();
        EXPECT_TRUE(std::isfinite(r.azimuth) && std::isfinite(r.elevation) && std::isfinite(r.distance));
        Channels out = renderFull(*s, noise(1024, 17), 128);
        EXPECT_TRUE(allFinite(out));

        // Finite but extreme: a source further away than a float can measure, a listener turned oddly.
        s->setListenerRotation(QLQuat{0.3f, 0.5f, -0.2f, 0.7f});
        s->setPosition({3e38f, -3e38f, 3e38f});
        s->setListenerPosition({-3e38f, 3e38f, -3e38f});
        // Each coordinate fits a float, but the difference of 6e38 between source and listener
        // does not, as the largest float is about 3.4e38. The overflow has to be caught between
        // the difference and the angles.
        const Aed far = s->getRelativePosition();
        EXPECT_TRUE(std::isfinite(far.azimuth) && std::isfinite(far.elevation) &&
                    std::isfinite(far.distance));
        s->setAttenuationMode(1);
        out = renderFull(*s, noise(512, 18), 128);
        EXPECT_TRUE(allFinite(out));
        // The source on the listener, with directivity on.
        s->setListenerPosition({0.0f, 0.0f, 0.0f});
        // Source and listener coincide, so the vector from one to the other is zero and has no
        // direction. The directivity has to find an angle all the same.
        s->setPosition({0.0f, 0.0f, 0.0f});
        s->setDirectivity(0.0f, 0.0f, 1.0f, 90.0f);
        s->setAttenuationMode(0);
        out = renderFull(*s, noise(512, 19), 128);
        EXPECT_TRUE(allFinite(out));
    }
}

// ---------------------------------------------------------------------------------------- delay and doppler

TEST_F(SpatialiserTest, PropagationDelayIsDistanceOverSpeedOfSound)
{
    struct Case
    {
        float distance;
        bool doppler;
    };
    for (const Case c : {Case{34.0f, true}, Case{3.4f, true}, Case{100.0f, true}, Case{34.0f, false}})
    {
        SCOPED_TRACE(testing::Message() << c.distance << (c.doppler ? " doppler" : " no doppler"));
        auto s = make(shared, PannerType::Stereo, 256);
        // Mode 2 takes the distance law out, so the click keeps its height of 1 at a distance of
        // 100 and its peak can be found in every row.
        s->setAttenuationMode(2); // keep the level
        s->setDopplerEnabled(c.doppler);
        s->setPosition({0.0f, 0.0f, c.distance});
        // Half a second is 24000 samples, more than the longest delay of the rows: 100 units at
        // 340 per second take about 14118 samples.
        std::vector<float> click(kRate * 0.5, 0.0f);
        click[0] = 1.0f;
        const std::vector<float> y = renderDirect(*s, click, 256);
        const auto peak = std::max_element(y.begin(), y.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        const double found = static_cast<double>(peak - y.begin());
        // Distance over speed of sound, in samples: 34 / 340 x 48000 is 4800. With doppler off the
        // sound leaves without any delay, however far the source is.
        const double expected = c.doppler ? c.distance / 340.0 * kRate : 0.0;
        EXPECT_NEAR(found, expected, 4.0);
        EXPECT_NEAR(*peak, 1.0f, 1e-6f);
    }
}

// ---------------------------------------------------------------------------------------------- directivity

TEST(Directivity, ConeGainMatchesTheClosedForm)
{
    struct Case
    {
        float angle, halfCoverage, effect;
    };
    const Case cases[] = {{0, 75, 1},      {74.9f, 75, 1}, {75, 75, 1},     {120, 75, 1},  {180, 75, 1},
                          {180, 75, 0.5f}, {180, 75, 0},   {100, 30, 0.2f}, {180, 180, 1}, {-170, 10, 0.8f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.angle << " " << c.halfCoverage << " " << c.effect);
        // Inside the cone t is negative and the gain is 1. Outside it falls linearly, with a floor
        // that rises as the effect shrinks. For 120 degrees with half coverage 75 and effect 1, t
        // is 0.25 and the gain 1 - 0.625 = 0.375; for 180 degrees with effect 0.5 the line gives
        // 0.484, and the floor of 0.689 wins.
        const double t = (std::fabs(c.angle) - c.halfCoverage) / 180.0;
        double g = 1.0;
        if (t >= 0.0)
            g = std::max(std::sqrt(std::max(0.0, (1.0 - c.effect) * 1.05 - 0.05)),
                         1.0 - 2.5 * std::pow(static_cast<double>(c.effect), 1.5) * t);
        EXPECT_NEAR(Directivity::coneGain(c.angle, c.halfCoverage, c.effect), g, 1e-6);
    }
}

TEST(Directivity, AnglesAreSafeForDegenerateVectors)
{
    EXPECT_NEAR(Directivity::angleBetween({0, 0, 1}, {0, 0, -1}), 180.0f, 1e-4f);
    EXPECT_NEAR(Directivity::angleBetween({0, 0, 1}, {1, 0, 0}), 90.0f, 1e-4f);
    EXPECT_EQ(Directivity::angleBetween({0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}), 0.0f);
    // Products of such tiny components underflow to zero in float, and those of the huge ones in
    // the next check overflow. The angle must still come out as 0 and 180 degrees. Vectors that
    // are zero or not finite give 0, which counts as on the axis.
    EXPECT_NEAR(Directivity::angleBetween({1e-30f, 3e-30f, 0}, {2e-30f, 6e-30f, 0}), 0.0f, 1e-4f);
    EXPECT_NEAR(Directivity::angleBetween({3e38f, 3e38f, 0}, {-3e38f, -3e38f, 0}), 180.0f, 1e-4f);
    EXPECT_EQ(Directivity::angleBetween({0, 0, 0}, {0, 0, 1}), 0.0f);
    EXPECT_EQ(Directivity::angleBetween({0, 0, 1}, {0, 0, 0}), 0.0f);
    EXPECT_EQ(Directivity::angleBetween({kNaN, 0, 1}, {0, 0, 1}), 0.0f);
    EXPECT_EQ(Directivity::angleBetween({kInf, 0, 1}, {0, 0, 1}), 0.0f);
}

TEST(Directivity, BlockGainFiltersAndClamps)
{
    Directivity d(kRate);
    std::vector<float> x(64, 1.0f);
    d.process(x.data(), 64); // disabled: untouched
    for (float v : x)
        EXPECT_EQ(v, 1.0f);

    // Parameters alone do nothing until the stage is enabled, as the untouched block above shows.
    d.setEnabled(true);
    DirectivityParameters p;
    p.forward = {0, 0, 1};
    p.sourceToListener = {0, 0, -3}; // listener straight behind the source
    p.effectLevel = 0.5f;
    p.coverageAngle = 500.0f; // clamped to 360: everything inside the cone
    d.setParameters(p);
    // Half of the limited 360 degrees. The listener sits at exactly 180 degrees, which is the edge
    // of this cone, and the edge still has gain 1.
    EXPECT_EQ(d.getHalfCoverage(), 180.0f);
    d.process(x.data(), 64);
    EXPECT_EQ(d.getTargetGain(), 1.0f);

    p.coverageAngle = -10.0f; // clamped to 0, half coverage at least 0.1
    p.effectLevel = 2.0f;     // clamped to 1
    d.setParameters(p);
    EXPECT_FLOAT_EQ(d.getHalfCoverage(), 0.1f);
    std::fill(x.begin(), x.end(), 1.0f);
    d.process(x.data(), 64);
    EXPECT_EQ(d.getTargetGain(), 0.0f); // g = max(0, 1 - 2.5 (179.9 / 180)) = 0
    EXPECT_EQ(d.getFilterFrequency(), 2000.0f);
    // The block ramps from the old gain 1 down to 0; after it the path stays silent.
    EXPECT_GT(std::fabs(x[0]), 0.5f);
    // The ramp ends within the block, so the current gain is at its target of 0 once process()
    // returns.
    EXPECT_EQ(d.getCurrentGain(), 0.0f);
    // The filters still ring from what they were fed before, so twenty further blocks, 1280
    // samples, are run before silence is demanded of the last one.
    for (int b = 0; b < 20; ++b)
    {
        std::fill(x.begin(), x.end(), 1.0f);
        d.process(x.data(), 64);
    }
    for (float v : x)
        EXPECT_LT(std::fabs(v), 1e-4f);

    // Facing the listener the path is unchanged again: gain 1 and 0 dB shelves.
    p.forward = {0, 0, -1};
    d.setParameters(p);
    // The tone at 9 kHz lies well above the 2 kHz corner, where the shelf acts in full: a filter
    // that had not returned to 0 dB would show as a change of level.
    std::vector<float> tone(4096);
    for (int i = 0; i < 4096; ++i)
        tone[i] = static_cast<float>(std::sin(2.0 * kPi * 9000.0 * i / kRate));
    std::vector<float> y = tone;
    for (int b = 0; b < 64; ++b)
        d.process(y.data() + b * 64, 64);
    EXPECT_EQ(d.getTargetGain(), 1.0f);
    // The first half of the tone is left for gain and filters to glide back. After that the output
    // must follow the input sample by sample, which rules out a leftover delay or phase shift as
    // well as a change of level.
    for (int i = 2048; i < 4096; ++i)
        ASSERT_NEAR(y[i], tone[i], 1e-3) << i;
}

TEST_F(SpatialiserTest, DirectivityConeOnTheDirectPath)
{
    struct Case
    {
        float yaw;
        float coverage;
        double expectedGain;
    };
    // The source sits at z = 2 in front of the listener; yaw 180 turns it to face the listener.
    const Case cases[] = {{180.0f, 150.01f, 1.0}, {0.0f, 150.01f, 0.0},  {0.0f, 360.0f, 1.0},
                          {90.0f, 360.0f, 1.0},   {-45.0f, 360.0f, 1.0}, {90.0f, 150.01f, -1.0}};
    // An expected gain of -1 is a marker for the row whose value is worked out below. In the
    // others the result is plain: facing the listener or with full coverage the path is unchanged,
    // and turned away with the narrow cone it is silent.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " coverage " << c.coverage);
        auto s = make(shared, PannerType::Stereo, 256);
        s->setDopplerEnabled(false);
        s->setAttenuationMode(2);
        s->setPosition({0.0f, 0.0f, 2.0f});
        s->setDirectivityEnabled(true);
        s->setDirectivity(c.yaw, 0.0f, 1.0f, c.coverage);
        const DirectivityParameters d = s->getDirectivity();
        // The vector runs from the source at z = 2 to the listener at the origin. At yaw 0 the
        // source faces along positive z, away from the listener, so the angle off its axis is 180
        // degrees.
        EXPECT_NEAR(d.sourceToListener.z, -2.0f, 1e-6f);
        EXPECT_EQ(d.coverageAngle, c.coverage);
        std::vector<float> tone(8192);
        for (int i = 0; i < 8192; ++i)
            tone[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 300.0 * i / kRate));
        const std::vector<float> y = renderDirect(*s, tone, 256);
        // Ratio of RMS levels over the second half of the tone, when ramps and filters have
        // settled. A ratio of levels does not depend on the phase shift of the filter.
        const double ratio = std::sqrt(energy(y, 4096) / energy(tone, 4096));
        if (c.expectedGain >= 0.0)
            EXPECT_NEAR(ratio, c.expectedGain, 1e-3);
        else
        {
            // 90 degrees off axis, half coverage 75.005: g = 1 - 2.5 x 14.995 / 180, applied squared, and
            // the first high shelf (2 kHz, q 0.6 u + 0.05, -72 u dB with u = 1 - g) at 300 Hz. The second
            // shelf does not run at 48 kHz (not above 25 x 2 kHz).
            const double g = 1.0 - 2.5 * (90.0 - 150.01f / 2.0) / 180.0;
            // With g about 0.792, u is about 0.208: the shelf then has a q of about 0.175 and a
            // gain of about -15 dB. The squared cone gain alone would give about 0.627; the shelf
            // lowers it a little further, even at 300 Hz.
            const double u = 1.0 - g;
            const double shelf = highShelfMagnitude(300.0, 2000.0, 0.6 * u + 0.05, -72.0 * u);
            EXPECT_NEAR(ratio, g * g * shelf, 2e-3);
        }
    }
}

// ----------------------------------------------------------------------------------------------- reflections

TEST_F(SpatialiserTest, ReflectionHandOverClampsTheCount)
{
    auto s = make(shared, PannerType::Stereo);
    std::vector<Reflection> list(80);
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        list[i].position = {1.0f + i, 0.0f, 2.0f};
        list[i].departure = {1.0f, 0.0f, 0.0f};
        list[i].gain = 0.5f;
        list[i].brightness = 1.0f;
        list[i].order = 1;
    }
    // The number kept is the smallest of the list's length, the object's maximum and a fixed 70.
    // That is why raising the maximum to 100 changes nothing for 80 entries, while a maximum of 10
    // cuts them to 10.
    EXPECT_EQ(s->setReflections(list.data(), 80, 1.0f), 0);
    EXPECT_EQ(s->getNumReflections(), 70);
    s->setMaxNumReflections(100);
    EXPECT_EQ(s->setReflections(list.data(), 80, 1.0f), 0);
    EXPECT_EQ(s->getNumReflections(), 70);
    s->setMaxNumReflections(10);
    EXPECT_EQ(s->setReflections(list.data(), 80, 1.0f), 0);
    EXPECT_EQ(s->getNumReflections(), 10);
    // Negative numbers, whether the list's count or the maximum, mean no reflections and are not
    // an error. A null list with a positive count is one, with its own code -3.
    EXPECT_EQ(s->setReflections(list.data(), -4, 1.0f), 0);
    EXPECT_EQ(s->getNumReflections(), 0);
    s->setMaxNumReflections(-5);
    EXPECT_EQ(s->setReflections(list.data(), 6, 1.0f), 0);
    EXPECT_EQ(s->getNumReflections(), 0);
    EXPECT_EQ(s->setReflections(nullptr, 6, 1.0f), -3);
    s->setCurrentRoomId(4);
    EXPECT_EQ(s->getCurrentRoomId(), 4);
}

TEST_F(SpatialiserTest, ReflectionsAreAddedWhileTheRoomIsOn)
{
    for (PannerType type : {PannerType::Stereo, PannerType::Ambisonic})
    {
        SCOPED_TRACE(static_cast<int>(type));
        // Two objects alike but for the list given to one of them. Both have the room on, so what
        // differs in the output comes from the reflection.
        auto dry = make(shared, type, 256, AmbisonicsFormat::AmbixSecondOrder);
        auto wet = make(shared, type, 256, AmbisonicsFormat::AmbixSecondOrder);
        Reflection r;
        r.position = {3.0f, 0.0f, 3.0f};
        r.departure = {1.0f, 0.0f, 0.0f};
        r.gain = 1.0f;
        r.brightness = 1.0f;
        r.order = 1;
        ASSERT_EQ(wet->setReflections(&r, 1, 1.0f), 0);

        const std::vector<float> x = noise(8192, 20);
        const Channels a = renderFull(*dry, x, 256);
        const Channels b = renderFull(*wet, x, 256);
        double difference = 0.0;
        for (std::size_t c = 0; c < a.size(); ++c)
            for (std::size_t i = 0; i < a[c].size(); ++i)
                difference += std::fabs(a[c][i] - b[c][i]);
        EXPECT_GT(difference, 1.0);

        // With the room off the reflections fade out and the two agree again.
        wet->setRoomEnabled(false);
        dry->setRoomEnabled(false);
        EXPECT_FALSE(wet->isRoomEnabled());
        const std::vector<float> z = noise(8192, 21);
        const Channels c1 = renderFull(*dry, z, 256);
        const Channels c2 = renderFull(*wet, z, 256);
        // The second half is compared exactly, not within a bound: after the fade-out the
        // reflections must contribute nothing at all. The first 4096 samples are left for the
        // fade.
        for (std::size_t c = 0; c < c1.size(); ++c)
            for (std::size_t i = 4096; i < c1[c].size(); ++i)
                ASSERT_EQ(c1[c][i], c2[c][i]) << c << " " << i;
    }
}

TEST_F(SpatialiserTest, AddingIntoABusEqualsTheWrittenBlocksAddedAfterwards)
{
    // Objects rendered by addPanners() straight into one bus, and the same objects rendered by
    // processPanners() into a block that is then added: the buses agree to the bit, for whole blocks and
    // blocks shorter than the buffer (of lengths that are and are not multiples of four), moving sources,
    // reflections, and a cross-fade between two binaural panners.
    struct Case
    {
        PannerType type;
        AmbisonicsFormat format;
        int objects;
        int bufferSize;
        std::vector<int> blocks; // lengths in turn
        bool reflections;
        bool switchPanner; // to the HQ panner after the third block
    };
    const Case cases[] = {
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, 1, 512, {512}, false, false},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, 8, 4096, {512}, false, false},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixThirdOrder, 3, 256, {100, 156, 37, 256}, true, false},
        {PannerType::Ambisonic, AmbisonicsFormat::AmbixFirstOrder, 5, 64, {64, 1, 63}, false, false},
        {PannerType::Ambisonic, AmbisonicsFormat::FumaSecondOrder, 2, 128, {128, 90}, true, false},
        {PannerType::HrtfStandard, AmbisonicsFormat::AmbixFirstOrder, 3, 256, {256, 128}, true, true},
        {PannerType::Stereo, AmbisonicsFormat::AmbixFirstOrder, 2, 128, {128, 77}, false, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(k.type) << " objects " << k.objects << " buffer " << k.bufferSize);
        std::vector<std::unique_ptr<SpatialiserImpl>> writing, adding;
        // The first half of the objects goes to one group and the second half to the other. Object
        // o and object o + k.objects are partners: their reflections use o % k.objects, so both
        // get the same list.
        for (int o = 0; o < 2 * k.objects; ++o)
        {
            auto s = make(shared, k.type, k.bufferSize, k.format);
            ASSERT_TRUE(s);
            if (k.reflections)
            {
                std::vector<Reflection> list(4);
                for (std::size_t j = 0; j < list.size(); ++j)
                {
                    list[j].position = {static_cast<float>(j) - 2.0f,
                                        1.0f + static_cast<float>(o % k.objects), 3.0f};
                    list[j].departure = {0.0f, 0.0f, 1.0f};
                    list[j].gain = 0.5f;
                    list[j].brightness = 0.7f;
                    list[j].order = 1;
                }
                ASSERT_EQ(s->setReflections(list.data(), static_cast<int>(list.size()), 1.0f), 0);
            }
            (o < k.objects ? writing : adding).push_back(std::move(s));
        }
        const int channels = writing[0]->getNumOutputChannels();
        AudioBuffer<float> mono(k.bufferSize, 1), block(k.bufferSize, channels), busA(k.bufferSize, channels),
            busB(k.bufferSize, channels);
        // Both buses start from the same noise, not from zero, so a call that overwrites the bus
        // instead of adding to it is caught at the first block.
        for (int c = 0; c < channels; ++c)
        {
            const auto start = noise(k.bufferSize, 60 + static_cast<unsigned>(c));
            std::copy(start.begin(), start.end(), busA.channels[c]);
            std::copy(start.begin(), start.end(), busB.channels[c]);
        }
        for (int b = 0; b < 12; ++b)
        {
            // The lengths are taken in turn and start over, so a short block can follow a long
            // one. That is where a stale rest of a longer block would show.
            const int n = k.blocks[static_cast<std::size_t>(b) % k.blocks.size()];
            for (int o = 0; o < k.objects; ++o)
            {
                const auto x = noise(n, 100 * static_cast<unsigned>(b) + static_cast<unsigned>(o));
                const float angle = 0.4f * static_cast<float>(b) + 1.3f * static_cast<float>(o);
                // Each object is rendered to both buses before the next one starts. Float addition
                // depends on its order, so exact equality needs the objects added in the same
                // sequence on both sides.
                for (SpatialiserImpl* s :
                     {writing[static_cast<std::size_t>(o)].get(), adding[static_cast<std::size_t>(o)].get()})
                {
                    // Asked for at the fourth block. The nine blocks left hold at most 2304
                    // samples, less than the 4800 of the fade, so the comparison covers two
                    // panners sounding at once up to the end.
                    if (k.switchPanner && b == 3)
                        s->setPannerType(PannerType::HrtfHq);
                    s->setPosition({2.0f * std::sin(angle), 0.3f, 2.0f * std::cos(angle)});
                    std::copy(x.begin(), x.end(), mono.channels[0]);
                    // Input and output are the same buffer: process() may replace the samples in
                    // place. This is why the input is copied in again for the second object.
                    ASSERT_EQ(s->process(mono, mono, 1, n, 0), 0);
                    if (s == writing[static_cast<std::size_t>(o)].get())
                    {
                        ASSERT_EQ(s->processPanners(mono, block, n), 0);
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < n; ++i)
                                busA.channels[c][i] += block.channels[c][i];
                    }
                    else
                    {
                        ASSERT_EQ(s->addPanners(mono, busB, n), 0);
                    }
                }
            }
            // Runs over the whole buffer and not just the n samples of this block, so that
            // anything added past the end of a short block is found as well.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < k.bufferSize; ++i)
                    ASSERT_EQ(busA.channels[c][i], busB.channels[c][i]) << b << " " << c << " " << i;
        }
    }
}

TEST(SpatialiserConcurrent, ReflectionHandOverWhileRendering)
{
    // The room model hands lists over on its own thread while the audio thread renders and moves the source.
    auto s = make(nullptr, PannerType::Ambisonic, 128, AmbisonicsFormat::AmbixFirstOrder);
    ASSERT_TRUE(s);
    s->setDirectivityEnabled(true);
    std::vector<Reflection> list(6);
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        list[i].position = {static_cast<float>(i) - 3.0f, 1.0f, 4.0f};
        list[i].departure = {0.0f, 1.0f, 0.0f};
        list[i].gain = 0.3f;
        list[i].brightness = 0.8f;
        list[i].order = 1;
    }
    // Tells the second thread to stop. It has to be atomic, as one thread writes it while the
    // other reads it without a lock.
    std::atomic<bool> done{false};
    // Captures by reference, so s, list and done must outlive the thread. The list is filled
    // before the thread starts and not changed afterwards. From here to join() no assertion may
    // leave the function, since destroying a running std::thread ends the program.
    std::thread room(
        [&]
        {
            while (!done.load())
            {
                (void)s->getPosition();
                (void)s->isRoomEnabled();
                (void)s->getReflectionLevel();
                (void)s->getReflectionWeight();
                (void)s->getReflectionOrder();
                (void)s->getMaxNumReflections();
                s->setReflections(list.data(), 6, 0.8f);
                s->setCurrentRoomId(1);
            }
        });
    AudioBuffer<float> in(128, 1), out(128, 4);
    const std::vector<float> x = noise(128, 22);
    std::copy(x.begin(), x.end(), in.channels[0]);
    bool finite = true;
    for (int b = 0; b < 300; ++b)
    {
        s->setPosition({std::sin(b * 0.1f), 0.0f, 2.0f + std::cos(b * 0.1f)});
        s->setDirectivity(static_cast<float>(b), 0.0f, 0.5f, 120.0f);
        // Changes on this thread while the other one reads the same level, so the test covers the
        // setters and getters as well as the handed-over list.
        s->setReflectionLevel(0.5f + 0.001f * b);
        s->process(in, out, 1, 128, 0);
        s->processPanners(out, out, 128);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 128; ++i)
                finite = finite && std::isfinite(out.channels[c][i]);
    }
    // The order matters: the flag first, then join(), which would otherwise wait forever. The
    // result is checked once one thread is left.
    done.store(true);
    room.join();
    EXPECT_TRUE(finite);
}

// --------------------------------------------------------------------------------------- click-free motion

namespace
{

// Forward transform in place, radix 2 and unscaled. The size must be a power of two: the
// reordering and the doubling of len both depend on it.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order, which the in-place butterflies need. j counts with
    // the carry running from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping
    // when i < j handles a pair once; otherwise it would be swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into ones of length len, from pairs up to the whole
    // array. wk steps through the roots of unity by repeated multiplication, which is exact enough
    // in double for the sizes used here.
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

/** Energy above `cutoff` Hz of x[from, from + 2^k) under a Blackman-Harris window (its side lobes are low
    enough that a strong low tone does not leak into the band). */
double energyAbove(const std::vector<float>& x, std::size_t from, std::size_t n, double cutoff)
{
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Runs from 0 to 2 pi inclusive, so the window is symmetric, and n has to be at least 2.
        // The caller makes sure that x holds from + n samples.
        const double t = 2.0 * kPi * i / (n - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = w * x[from + i];
    }
    fft(a);
    double e = 0.0;
    // Bin k lies at k x 48000 / n Hz; with 32768 points 10 kHz starts at bin 6827. The upper half
    // of the spectrum mirrors the lower for a real signal and is left out. The sum is unscaled, so
    // it has a meaning only in ratios of windows of the same length.
    for (std::size_t k = 0; k <= n / 2; ++k)
        if (k * static_cast<double>(kRate) / n >= cutoff)
            e += std::norm(a[k]);
    return e;
}

} // namespace

TEST_F(SpatialiserTest, SourceMovingRoundTheHeadDoesNotClick)
{
    // A 400 Hz tone circles the head once in half a second. Rendered in blocks of 64 and of 1024 samples it
    // may lag the finely updated reference (blocks of 8), but the difference must stay below 10 kHz: a step
    // in gain, delay or filter at a block boundary would spread energy over the whole band. For scale: one
    // step of 0.001 on the tone gives about 2e-10 (checked at the end), so 32 steps of 0.01 per window
    // (one per 1024-sample block) give about 6e-7.
    constexpr int kTotal = 32768 + 4096;
    // The first 4096 samples are skipped to keep the start of the sound out of the measurement.
    // The window is a power of two for the transform and ends exactly with the tone.
    constexpr std::size_t kFrom = 4096, kWindow = 32768;
    std::vector<float> tone(kTotal);
    for (int i = 0; i < kTotal; ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 400.0 * i / kRate));

    struct Case
    {
        PannerType type;
        bool varyDistance; // also between 1.5 and 3 units (doppler off: its integer read steps are its own)
        double bound64, bound1024; // HF energy of the difference relative to the reference energy
    };
    // Measured (g++ 12, x86-64), blocks 64 / 1024: stereo 5.6e-10 / 6.4e-10 (varying distance 7.0e-10 /
    // 7.9e-10), approximate 7.5e-13 / 4.3e-9, standard HRTF 2.0e-9 / 2.2e-8, high-quality HRTF 3.3e-6 /
    // 1.4e-5 (its two table filters take new coefficients at each block without a cross-fade), ambisonic
    // 3.6e-13 / 7.2e-12 (varying distance 1.4e-10 / 1.6e-10: mostly the reference's own, since a gain ramp
    // repeats its end value as the next block's first sample, which with blocks of 8 is a faint buzz).
    const Case cases[] = {
        {PannerType::Stereo, false, 3e-9, 3e-9},     {PannerType::Stereo, true, 3e-9, 3e-9},
        {PannerType::Approx, false, 5e-12, 2e-8},    {PannerType::HrtfStandard, false, 1e-8, 1e-7},
        {PannerType::HrtfHq, false, 1.5e-5, 5e-5},   {PannerType::Ambisonic, false, 2e-12, 3e-11},
        {PannerType::Ambisonic, true, 5e-10, 5e-10},
    };
    // For each row the tone is rendered three times, with blocks of 8 as the reference and with 64
    // and 1024 against it.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "type " << static_cast<int>(c.type) << (c.varyDistance ? " varying" : ""));
        const auto render = [&](int block)
        {
            // A fresh object for each rendering, with the same buffer size of 1024 whatever the
            // block length, so that the block length is the single difference between the runs.
            auto s = make(shared, c.type, 1024, AmbisonicsFormat::AmbixThirdOrder);
            s->setRoomEnabled(false);
            s->setDopplerEnabled(!c.varyDistance);
            return renderFull(
                *s, tone, block,
                [&](int offset)
                {
                    // One turn takes 24000 samples. The azimuth runs from -180 up to 180 and jumps
                    // back to -180 behind the head, so the seam is part of the path: at offset
                    // 6000 it is -90, at 12000 it is 0.
                    const double turns = offset / (0.5 * kRate);
                    const double azimuth = std::fmod(turns * 360.0, 360.0) - 180.0;
                    const double distance = c.varyDistance ? 2.25 + 0.75 * std::sin(2.0 * kPi * turns) : 2.0;
                    s->setPolarPosition(static_cast<float>(azimuth), 0.0f, static_cast<float>(distance));
                });
        };
        const Channels reference = render(8);
        double refEnergy = 0.0;
        for (const auto& ch : reference)
            refEnergy += energyAbove(ch, kFrom, kWindow, 0.0);
        ASSERT_GT(refEnergy, 0.0);

        for (int block : {64, 1024})
        {
            const Channels test = render(block);
            double hf = 0.0;
            for (std::size_t ch = 0; ch < reference.size(); ++ch)
            {
                // The lag of the coarser rendering remains in this difference, but as a slowly
                // changing part at the tone's frequency, below the band that is measured. What a
                // step adds reaches above 10 kHz.
                std::vector<float> d(reference[ch].size());
                for (std::size_t i = 0; i < d.size(); ++i)
                    d[i] = test[ch][i] - reference[ch][i];
                hf += energyAbove(d, kFrom, kWindow, 10000.0);
            }
            // Summed over the channels before dividing, so a channel that is nearly silent at some
            // angles cannot blow the ratio up.
            const double ratio = hf / refEnergy;
            EXPECT_LT(ratio, block == 64 ? c.bound64 : c.bound1024) << "block " << block;
        }
    }

    // The measure itself sees a click: a step of 0.001 (-54 dB against the tone).
    std::vector<float> clicked(tone.begin(), tone.end());
    // The step sits in the middle of the window, where the weight is largest; near an edge the
    // window would hide it.
    for (std::size_t i = kFrom + kWindow / 2; i < clicked.size(); ++i)
        clicked[i] += 0.001f;
    const double clickRatio =
        energyAbove(clicked, kFrom, kWindow, 10000.0) / energyAbove(clicked, kFrom, kWindow, 0.0);
    EXPECT_GT(clickRatio, 1e-10);
    // The clean tone through the same measure shows how much merely leaks into the band. The click
    // must stand a thousand times above it, or the bounds above would be measuring the window.
    EXPECT_GT(energyAbove(clicked, kFrom, kWindow, 10000.0),
              1e3 * energyAbove(tone, kFrom, kWindow, 10000.0));
}

namespace
{

// A planar call never renders more than the buffer size: the reflections read the delay line relative to
// the block that process() wrote, so the two steps must stay one block.
TEST(SpatialiserBlocks, PlanarCallsStopAtTheBufferSize)
{
    auto s = make(nullptr, PannerType::Stereo, 128);
    QLN::AudioBuffer<float> in(256, 1), mono(256, 2), out(256, 2);
    for (int i = 0; i < 256; ++i)
        in.channels[0][i] = 0.5f;
    // Filled with a value that the rendering of a constant 0.5 is not expected to produce, so
    // samples that were left alone can be told from rendered ones.
    for (float* channel : {mono.channels[0], out.channels[0], out.channels[1]})
        std::fill(channel, channel + 256, 7.0f);
    // Buffers of 256 on an object made for 128: here the object's own size is the limit, not the
    // buffers'. Both calls still return 0, so the cut is not reported, and a caller with more
    // samples has to split them into blocks itself.
    ASSERT_EQ(s->process(in, mono, 1, 256, 0), 0);
    ASSERT_EQ(s->processPanners(mono, out, 256), 0);
    for (int i = 128; i < 256; ++i)
    {
        ASSERT_EQ(mono.channels[0][i], 7.0f) << i;
        ASSERT_EQ(out.channels[1][i], 7.0f) << i;
    }
}

} // namespace
