/*
 * These tests pin down how the panners are built, fade, reject bad arguments and turn a direction
 * into ear signals. Most build panners from shared tables that the fixture generates on first use
 * and keeps for the whole suite. Audio is then pushed through in blocks and compared with exact
 * numbers, with a twin panner, or with a double-precision model put together from the reference
 * helpers. Small helpers in between read the fade gain, play the owner's role for a block, measure
 * the lag between the ears and capture impulse responses.
 */
#include "core/FactoryGuard.h"
#include "hrtf/SharedDataImpl.h"
#include "panners/AmbiPanner.h"
#include "panners/ApproxPanner.h"
#include "panners/HrtfHqPanner.h"
#include "panners/HrtfStandardPanner.h"
#include "panners/PannerFactory.h"
#include "panners/StereoPanner.h"
#include "support/PannerReference.h"

#include "renderer/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace QLN;
namespace ref = PannerReference;
using HrtfType = SharedData::HrtfType;

// Sample rate of nearly all the tests. Half-rate panners run at 24000, so a 100 ms fade is 4800
// samples at full rate and 2400 at half rate.
constexpr float kRate = 48000.0f;

// Shared data of every kind the tests need, generated once.
class PannerTest : public ::testing::Test
{
  protected:
    // The map is created and deleted with the suite, so shared() may only be called while a test
    // of this suite runs; outside that span the pointer is null.
    static void SetUpTestSuite()
    {
        tables = new std::map<std::pair<float, int>, std::unique_ptr<SharedDataImpl>>();
    }
    static void TearDownTestSuite()
    {
        delete tables;
        tables = nullptr;
    }

    // Returns the data for one rate and type, generating it on the first request. The map keeps
    // ownership, so callers must not delete the pointer, and it stays valid until the suite is
    // torn down. The rate is part of the key because some tests also ask for 44100 and 32000.
    static const SharedDataImpl* shared(float rate, HrtfType type)
    {
        // Indexing inserts an empty slot for a new key, which is what the null test below detects;
        // binding by reference lets the new object land in the map itself.
        auto& slot = (*tables)[{rate, static_cast<int>(type)}];
        if (!slot)
            slot = std::make_unique<SharedDataImpl>(rate, type);
        return slot.get();
    }

    static std::map<std::pair<float, int>, std::unique_ptr<SharedDataImpl>>* tables;
};

std::map<std::pair<float, int>, std::unique_ptr<SharedDataImpl>>* PannerTest::tables = nullptr;

// Turns the outcome of a construction into a string, so throwing and non-throwing cases can both
// be checked with a plain equality. Only exceptions derived from std::exception are caught;
// another type would escape to the test framework.
std::string whatOf(const std::function<void()>& make)
{
    try
    {
        make();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST_F(PannerTest, ConstructorsThrowTheEngineExceptions)
{
    const SharedDataImpl* none = shared(kRate, HrtfType::None);
    const SharedDataImpl* standardOnly = shared(kRate, HrtfType::StandardFullRate);
    const SharedDataImpl* all = shared(kRate, HrtfType::All);
    // Common start of the message; each case appends its own number and class name, so the
    // comparison covers the full text, including which check fired.
    const std::string missing = "Hrtf table not generated for this panner type. Line: ";
    struct Case
    {
        std::function<void()> make;
        std::string what;
    };
    // The last two flags of the HRTF panners are half rate and glide. Data holding only the
    // full-rate standard table must fail for the high-quality panner at either rate, and for the
    // standard panner once half rate is asked for. The head-shadow and ramp cases show that errors
    // raised by a panner's parts come through unchanged.
    const Case cases[] = {
        {[] { HrtfHqPanner(kRate, 256, nullptr, false, true); }, missing + "18 at: HrtfHqPanner"},
        {[&] { HrtfHqPanner(kRate, 256, none, false, true); }, missing + "27 at: HrtfHqPanner"},
        {[&] { HrtfHqPanner(kRate, 256, standardOnly, false, false); }, missing + "27 at: HrtfHqPanner"},
        {[&] { HrtfHqPanner(kRate, 256, standardOnly, true, true); }, missing + "27 at: HrtfHqPanner"},
        {[] { HrtfStandardPanner(kRate, 256, nullptr, false, true); }, missing + "21 at: HrtfStandardPanner"},
        {[&] { HrtfStandardPanner(kRate, 256, none, false, true); }, missing + "30 at: HrtfStandardPanner"},
        {[&] { HrtfStandardPanner(kRate, 256, standardOnly, true, true); },
         missing + "30 at: HrtfStandardPanner"},
        {[&] { HrtfStandardPanner(0.0f, 256, all, false, true); },
         "Bad sample rate. Line: 34 at: HeadShadow"},
        {[] { ApproxPanner(-1.0f, 256, false, true); }, "Bad sample rate. Line: 34 at: HeadShadow"},
        {[] { StereoPanner(kRate, 0, false); }, "Bad buffer size. Line: 607 at: GainRamp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whatOf(c.make), c.what);
    // Counterparts to the failures above: the same full-rate-only data is enough for a full-rate
    // standard panner, and complete data serves the high-quality panner at half rate.
    EXPECT_EQ(whatOf([&] { HrtfStandardPanner(kRate, 256, standardOnly, false, true); }), "no exception");
    EXPECT_EQ(whatOf([&] { HrtfHqPanner(kRate, 256, all, true, false); }), "no exception");
}

// Checks the path from a throwing constructor to an error code: makePanner throws inside
// guardedCreate, which must report the code and give back null. Types that need no table must
// succeed even with null data.
TEST_F(PannerTest, MissingTablesReachTheFactoriesAsCode15)
{
    struct Case
    {
        const SharedData* data;
        int type;
        CoreError expected;
    };
    const SharedData* none = shared(kRate, HrtfType::None);
    const SharedData* standardOnly = shared(kRate, HrtfType::StandardFullRate);
    // Types 9 and -3 lie outside the known values and are treated like type 1. That is why 9 fails
    // with no tables while -3 succeeds with the standard one.
    const Case cases[] = {
        {none, 0, CoreError::HrtfTableNotGenerated},
        {none, 1, CoreError::HrtfTableNotGenerated},
        {none, 2, CoreError::NoError},
        {none, 3, CoreError::NoError},
        {none, 4, CoreError::NoError},
        {none, 9, CoreError::HrtfTableNotGenerated},
        {standardOnly, 0, CoreError::HrtfTableNotGenerated},
        {standardOnly, 1, CoreError::NoError},
        {standardOnly, -3, CoreError::NoError},
        {nullptr, 0, CoreError::HrtfTableNotGenerated},
        {nullptr, 1, CoreError::HrtfTableNotGenerated},
        {nullptr, 3, CoreError::NoError},
    };
    for (const Case& c : cases)
    {
        // Starting from an error value means the success cases pass only if guardedCreate really
        // writes NoError.
        CoreError err = CoreError::UnknownError;
        // The lambda releases the unique_ptr, so ownership passes through guardedCreate as a raw
        // pointer and ends at the delete below, which does nothing for the null of a failed case.
        Panner* panner = detail::guardedCreate<Panner>(
            &err,
            [&]
            {
                return makePanner(static_cast<PannerType>(c.type), kRate, 256, implOf(c.data), false, true,
                                  AmbisonicsFormat::AmbixSecondOrder)
                    .release();
            });
        EXPECT_EQ(err, c.expected) << "type " << c.type;
        EXPECT_EQ(panner == nullptr, c.expected != CoreError::NoError);
        delete panner;
    }
}

TEST_F(PannerTest, MakePannerBuildsThePannerOfTheType)
{
    const SharedData* all = shared(kRate, HrtfType::All);
    struct Case
    {
        int type;
        int format;
        std::function<bool(const Panner*)> isExpectedClass;
        int outputs;
    };
    // Makes a class check from a typed null pointer. The pointer is never dereferenced; it only
    // carries the type T into the lambda, since the table needs checks for different classes under
    // one std::function type.
    auto is = [](auto* tag)
    {
        using T = std::remove_pointer_t<decltype(tag)>;
        return [](const Panner* p) { return dynamic_cast<const T*>(p) != nullptr; };
    };
    // The second number is the ambisonics format, which decides the output count of type 4: 9, 16,
    // 8 or 4 here. The other types give two ears. Types 5 and -1 cover the fallback to the
    // standard HRTF panner on both sides of the valid range.
    const Case cases[] = {
        {0, 5, is((HrtfHqPanner*)nullptr), 2},       {1, 5, is((HrtfStandardPanner*)nullptr), 2},
        {2, 5, is((ApproxPanner*)nullptr), 2},       {3, 5, is((StereoPanner*)nullptr), 2},
        {4, 5, is((AmbiPanner*)nullptr), 9},         {4, 7, is((AmbiPanner*)nullptr), 16},
        {4, 1, is((AmbiPanner*)nullptr), 8},         {4, 2, is((AmbiPanner*)nullptr), 4},
        {5, 5, is((HrtfStandardPanner*)nullptr), 2}, {-1, 5, is((HrtfStandardPanner*)nullptr), 2},
    };
    for (const Case& c : cases)
    {
        const auto panner = makePanner(static_cast<PannerType>(c.type), kRate, 512, implOf(all), false, true,
                                       static_cast<AmbisonicsFormat>(c.format));
        ASSERT_TRUE(panner);
        EXPECT_TRUE(c.isExpectedClass(panner.get())) << c.type;
        EXPECT_EQ(panner->getNumOutputChannels(), c.outputs) << c.type;
        EXPECT_EQ(panner->getBlockSize(), 512);
        // 100 ms at 48000 is 4800 samples; the fade length does not depend on the block size of
        // 512.
        EXPECT_EQ(panner->getFadeLength(), 4800);
        EXPECT_FALSE(panner->isActive()); // a new panner is silent with its fade target off
        EXPECT_FALSE(panner->isFadingIn());
    }
}

// Every kind of panner, at full or half rate.
std::vector<std::unique_ptr<Panner>> everyPanner(const SharedData* all, bool halfRate, bool glide = true)
{
    // The order matters to callers: the ambisonic panner is last, so a loop that stops one short
    // visits just the two-channel panners. The glide flag reaches only the first three, as the
    // other two constructors do not take it.
    std::vector<std::unique_ptr<Panner>> panners;
    panners.push_back(std::make_unique<HrtfHqPanner>(kRate, 256, implOf(all), halfRate, glide));
    panners.push_back(std::make_unique<HrtfStandardPanner>(kRate, 256, implOf(all), halfRate, glide));
    panners.push_back(std::make_unique<ApproxPanner>(kRate, 256, halfRate, glide));
    panners.push_back(std::make_unique<StereoPanner>(kRate, 256, halfRate));
    panners.push_back(std::make_unique<AmbiPanner>(kRate, 256, halfRate, AmbisonicsFormat::AmbixSecondOrder));
    return panners;
}

// The fade gain of the current block, read by applying it to ones.
float fadeGain(const Panner& panner)
{
    // Multiplying a single 1 by the gain leaves the gain itself. The panner is const here, so
    // reading it between blocks does not move the fade.
    AudioBuffer<float> ones(1, 1);
    ones.channels[0][0] = 1.0f;
    panner.applyFadeGain(ones, 1, 1);
    return ones.channels[0][0];
}

// What an owner does each block: advance the fade, render and scale while audible, else clear.
void renderFaded(Panner& panner, const AudioBuffer<float>& in, AudioBuffer<float>& out, int n)
{
    // The fade advances before rendering, so a block is scaled by the gain reached at its end: the
    // first 64-sample block of a 4800-sample fade-in already has 64 / 4800, about 0.0133. Passing
    // the current target keeps the fade moving in the direction last started.
    panner.advanceFade(panner.isFadingIn(), n);
    if (panner.isActive())
    {
        panner.process(in, out, n, 0);
        panner.applyFadeGain(out, panner.getNumOutputChannels(), n);
    }
    else
        out.clear();
}

TEST_F(PannerTest, FadeInReachesFullGainAfter100msAndFadeOutFallsSilent)
{
    for (bool halfRate : {false, true})
        for (auto& panner : everyPanner(shared(kRate, HrtfType::All), halfRate))
        {
            // Needed because a half-rate ambisonic panner halves its block size like the others
            // but not its fade length.
            const bool ambisonic = dynamic_cast<AmbiPanner*>(panner.get()) != nullptr;
            // 100 ms at the panner's rate; the ambisonic panner always counts at the full rate.
            const int length = (halfRate && !ambisonic) ? 2400 : 4800;
            ASSERT_EQ(panner->getFadeLength(), length);
            EXPECT_EQ(panner->getBlockSize(), halfRate ? 128 : 256);
            const int block = 64;
            // Rounds up to whole blocks. A length of 4800 gives exactly 75 blocks, while 2400 / 64
            // = 37.5 gives 38; the last block then overshoots to 2432 samples and the gain must be
            // clamped to 1.
            const int blocksFor100ms = (length + block - 1) / block;
            AudioBuffer<float> in(block, 1), out(block, panner->getNumOutputChannels());
            for (int i = 0; i < block; ++i)
                in.channels[0][i] = 0.5f;
            panner->setDirection(20.0f, 0.0f);

            panner->startFade(true);
            // Starting a fade does not change the gain by itself; it stays 0 until the first
            // advance.
            EXPECT_EQ(fadeGain(*panner), 0.0f);
            for (int b = 1; b <= blocksFor100ms; ++b)
            {
                renderFaded(*panner, in, out, block);
                const float expected =
                    std::min(1.0f, static_cast<float>(b * block) / static_cast<float>(length));
                ASSERT_NEAR(fadeGain(*panner), expected, 1e-6) << b;
                if (b < blocksFor100ms)
                {
                    ASSERT_LT(fadeGain(*panner), 1.0f);
                }
                ASSERT_TRUE(panner->isActive());
            }
            EXPECT_EQ(fadeGain(*panner), 1.0f);
            renderFaded(*panner, in, out, block);
            EXPECT_EQ(fadeGain(*panner), 1.0f); // and stays there

            panner->startFade(false);
            EXPECT_EQ(fadeGain(*panner), 1.0f); // the gain of the last block until the next advance
            for (int b = 1; b <= blocksFor100ms; ++b)
            {
                renderFaded(*panner, in, out, block);
                // The panner has to stay active through the second-to-last block and turn inactive
                // exactly when the gain reaches 0. Were it to stop early, the tail of the fade
                // would be cut off.
                ASSERT_EQ(panner->isActive(), b < blocksFor100ms) << b;
            }
            EXPECT_EQ(fadeGain(*panner), 0.0f);
            // In the last block the panner was already inactive, so these zeros come from the
            // clear() branch of renderFaded and not from scaling by 0.
            for (int c = 0; c < out.numChannels; ++c)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ(out.channels[c][i], 0.0f);
        }
}

TEST_F(PannerTest, ProcessRefusesMissingChannelsAndLeavesTheOutputsAlone)
{
    // A marker value in the outputs: a sample that still holds it is taken as not written.
    constexpr float kUntouched = 123.0f;
    for (auto& panner : everyPanner(shared(kRate, HrtfType::All), false))
    {
        const int channels = panner->getNumOutputChannels();
        AudioBuffer<float> in(64, 2);
        AudioBuffer<float> out(64, channels);
        auto fillOutputs = [&]
        {
            for (int c = 0; c < channels; ++c)
                std::fill(out.channels[c], out.channels[c] + 64, kUntouched);
        };
        auto untouched = [&]
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 64; ++i)
                    if (out.channels[c][i] != kUntouched)
                        return false;
            return true;
        };

        fillOutputs();
        // This constructor wraps existing channel pointers and takes the channel count before the
        // sample count, the reverse of the allocating one used above. Null entries thus imitate a
        // host that supplies a channel without memory.
        float* nullChannels[2] = {nullptr, nullptr};
        AudioBuffer<float> nullInput(nullChannels, 2, 64);
        EXPECT_EQ(panner->process(nullInput, out, 64, 0), -2);
        // With two input channels the valid indices are 0 and 1, so -1 and 2 test the first value
        // beyond each end.
        EXPECT_EQ(panner->process(in, out, 64, -1), -2);
        EXPECT_EQ(panner->process(in, out, 64, 2), -2);
        EXPECT_TRUE(untouched());

        // Only the last output is null. The later check for untouched samples therefore shows that
        // the outputs are validated before the first one is written.
        std::vector<float*> pointers(out.channels, out.channels + channels);
        pointers.back() = nullptr;
        AudioBuffer<float> nullOutput(pointers.data(), channels, 64);
        EXPECT_EQ(panner->process(in, nullOutput, 64, 1), -2);
        // One channel fewer than the panner needs. This has its own error code, and the channels
        // that do exist must stay unwritten.
        AudioBuffer<float> tooFew(out.channels, channels - 1, 64);
        EXPECT_EQ(panner->process(in, tooFew, 64, 0), static_cast<int>(CoreError::NotEnoughChannels));
        // Zero samples is a valid request: it succeeds and writes nothing.
        EXPECT_EQ(panner->process(in, out, 0, 0), 0);
        EXPECT_TRUE(untouched());

        // A count beyond the buffers renders only what they hold.
        EXPECT_EQ(panner->process(in, out, 100000, 1), 0);
        EXPECT_FALSE(untouched());
    }
}

// Two stages: non-finite values must leave the output the same as if they had not been set, and
// finite but extreme values must still give finite audio.
TEST_F(PannerTest, NonFiniteAndHugeAnglesNeverGiveNonFiniteAudio)
{
    const auto noise = ref::whiteNoise(2048, 9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each non-finite angle is ignored on its own; the finite one of a pair is taken.
    const std::pair<float, float> bad[] = {{nan, -20.0f}, {35.0f, nan}, {inf, -inf}, {-inf, inf}, {nan, nan}};
    const SharedData* all = shared(kRate, HrtfType::All);
    for (bool glide : {true, false})
    {
        auto reference = everyPanner(all, false, glide);
        auto tested = everyPanner(all, false, glide);
        for (std::size_t k = 0; k < tested.size(); ++k)
        {
            // The finite halves of the bad pairs are again 35 and -20, so taking them changes
            // nothing. Ignoring the rest leaves the tested panner at the same direction as its
            // twin, and the two renders can be compared sample by sample.
            reference[k]->setDirection(35.0f, -20.0f);
            tested[k]->setDirection(35.0f, -20.0f);
            for (const auto& [azimuth, elevation] : bad)
                tested[k]->setDirection(azimuth, elevation);
            // The twin never has its spread set, so a NaN spread must leave the initial value in
            // place.
            tested[k]->setSpread(nan);
            const auto expected = ref::render(*reference[k], noise, 256);
            const auto got = ref::render(*tested[k], noise, 256);
            ASSERT_TRUE(ref::allFinite(got)) << k;
            for (std::size_t c = 0; c < got.size(); ++c)
                for (std::size_t i = 0; i < noise.size(); ++i)
                    ASSERT_NEAR(got[c][i], expected[c][i], 1e-5)
                        << "panner " << k << " channel " << c << " " << i;
        }
        // The panners keep their state from the comparison above and from one extreme to the next,
        // so a non-finite value stored along the way would show up in a later render.
        for (auto& panner : tested)
            for (const auto& [azimuth, elevation] :
                 {std::pair<float, float>{1e30f, -1e30f}, {-FLT_MAX, FLT_MAX}, {720.5f, 300.0f}})
            {
                panner->setDirection(azimuth, elevation);
                panner->setSpread(1e38f);
                ASSERT_TRUE(ref::allFinite(ref::render(*panner, noise, 256)));
            }
    }
}

// Lag (samples) by which left trails right: the peak of the cross-correlation of the two ears.
int interauralLag(const std::vector<float>& left, const std::vector<float>& right, std::size_t from)
{
    // A positive result means the left ear is later, because left[i] is matched with right[i -
    // lag]. The caller must pass a start of at least 60, or the index would go below zero at the
    // largest lag; the loop's upper limit protects the other end. Ties keep the smallest lag, so
    // two silent signals give -60.
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -60; lag <= 60; ++lag)
    {
        double sum = 0.0;
        // The index is computed as a signed number because subtracting a negative lag from an
        // unsigned one would rely on wrap-around.
        for (std::size_t i = from; i + 60 < left.size(); ++i)
            sum += static_cast<double>(left[i]) * right[static_cast<std::size_t>(static_cast<long>(i) - lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

std::vector<float> lowpassedNoise(std::size_t n, unsigned seed)
{
    // Four one-pole lowpasses at about 400 Hz over white noise.
    auto x = ref::whiteNoise(n, seed);
    // Pole of the one-pole filter: exp(-2 pi * 400 / 48000) is about 0.949. The input weight (1 -
    // a) keeps the gain at DC at 1, so the four stages do not change the level there.
    const double a = std::exp(-2.0 * ref::kPi * 400.0 / kRate);
    for (int stage = 0; stage < 4; ++stage)
    {
        double y = 0.0;
        for (float& v : x)
        {
            // Each stage filters the buffer in place and begins with an empty state, so its output
            // is the input of the next.
            y = (1.0 - a) * v + a * y;
            v = static_cast<float>(y);
        }
    }
    return x;
}

// Positive azimuths lie to the right. Levels are compared for types 0 to 3 with white noise; the
// lag is compared only for the two HRTF types, with lowpassed noise.
TEST_F(PannerTest, NearEarIsLouderAndEarlier)
{
    const auto noise = ref::whiteNoise(16384, 21);
    const auto low = lowpassedNoise(16384, 22);
    const SharedData* all = shared(kRate, HrtfType::All);
    for (float azimuth : {30.0f, -30.0f, 90.0f, -90.0f, 150.0f, -150.0f})
        for (int type = 0; type <= 3; ++type)
        {
            SCOPED_TRACE(::testing::Message() << "type " << type << " az " << azimuth);
            auto panner = makePanner(static_cast<PannerType>(type), kRate, 256, implOf(all), false, true,
                                     AmbisonicsFormat::AmbixFirstOrder);
            panner->setDirection(azimuth, 0.0f);
            const auto out = ref::render(*panner, noise, 256);
            const double left = ref::rms(out[0], 4096), right = ref::rms(out[1], 4096);
            // The factor 1.2 asks for a level difference of about 1.6 dB, so rounding noise alone
            // cannot pass the test.
            if (azimuth > 0)
                EXPECT_GT(right, left * 1.2);
            else
                EXPECT_GT(left, right * 1.2);

            if (type > 1)
                continue;
            // A new panner keeps the filter and delay contents left by the white noise out of the
            // lag measurement.
            auto fresh = makePanner(static_cast<PannerType>(type), kRate, 256, implOf(all), false, true,
                                    AmbisonicsFormat::AmbixFirstOrder);
            fresh->setDirection(azimuth, 0.0f);
            const auto lowOut = ref::render(*fresh, low, 256);
            const int lag = interauralLag(lowOut[0], lowOut[1], 4096);
            EXPECT_EQ(lag > 0, azimuth > 0) << lag;
            // The lag of the model in double precision: the shelves add their own low-frequency delay (about
            // (1 - alpha) / (2 c) samples) to the ITD, and the high-quality table's shoulder echo differs
            // between the ears.
            const std::vector<double> x(low.begin(), low.end());
            const auto* data = static_cast<const SharedDataImpl*>(all);
            std::vector<float> ears[2];
            for (bool rightEar : {false, true})
            {
                auto y = ref::interauralDelay(ref::headShadow(x, azimuth, kRate, rightEar), azimuth, 0.0,
                                              kRate, rightEar);
                // Only the high-quality panner uses a different table response per ear. The
                // standard one filters both ears with the same response, so its table is left out
                // of this model. The right ear is looked up at the mirrored azimuth.
                if (type == 0)
                    y = ref::fir(y, data->getHqTable().lookupClamped(rightEar ? -azimuth : azimuth, 0.0f),
                                 data->getHqTable().getLength());
                ears[rightEar].assign(y.begin(), y.end());
            }
            // The model goes through the same lag search as the panner, so both share its
            // whole-sample resolution; one sample of difference is allowed.
            EXPECT_NEAR(lag, interauralLag(ears[0], ears[1], 4096), 1.0);
        }
}

// The rendered impulse response of a binaural panner that has settled on a direction.
std::vector<std::vector<float>> settledImpulseResponse(Panner& panner, int length)
{
    // Sixteen blocks of silence let a gliding panner reach its target direction before the impulse
    // arrives. Without them the response would mix several directions and could not match a fixed
    // model.
    ref::render(panner, std::vector<float>(4096, 0.0f), 256);
    std::vector<float> impulse(static_cast<std::size_t>(length), 0.0f);
    impulse[0] = 1.0f;
    return ref::render(panner, impulse, 256);
}

// Compares whole impulse responses with the model for both HRTF panners, at both rates and with
// glide on and off. Once settled, glide must make no difference, so one expected response serves
// both settings.
TEST_F(PannerTest, HrtfPannersChainTableResponseHeadShadowAndDelay)
{
    struct Direction
    {
        float azimuth, elevation;
    };
    const Direction directions[] = {{0, 0},     {90, 0},  {-90, 0}, {30, 20},  {150, -30},
                                    {-120, 60}, {180, 0}, {45, 90}, {-7, -89}, {1, 1}};
    const SharedDataImpl* all = shared(kRate, HrtfType::All);
    const int length = 2048;
    for (bool halfRate : {false, true})
        for (bool glide : {true, false})
            for (const Direction& d : directions)
            {
                SCOPED_TRACE(::testing::Message() << "az " << d.azimuth << " el " << d.elevation << " half "
                                                  << halfRate << " glide " << glide);
                // Half-rate panners get the full sample rate and a flag, but their shadow and
                // delay work at 24000, so the model has to use the halved rate as well.
                const double rate = halfRate ? kRate / 2 : kRate;
                std::vector<double> impulse(static_cast<std::size_t>(length), 0.0);
                impulse[0] = 1.0;

                // High quality: shadow and delay per ear, then the table response of (az, el) on the left ear
                // and of (-az, el) on the right.
                HrtfHqPanner hq(kRate, 256, all, halfRate, glide);
                hq.setDirection(d.azimuth, d.elevation);
                const auto gotHq = settledImpulseResponse(hq, length);
                const HrtfHqTable& hqTable = all->getHqTable(halfRate);
                for (bool rightEar : {false, true})
                {
                    auto y = ref::headShadow(impulse, d.azimuth, rate, rightEar);
                    y = ref::interauralDelay(y, d.azimuth, d.elevation, rate, rightEar);
                    y = ref::fir(y, hqTable.lookupClamped(rightEar ? -d.azimuth : d.azimuth, d.elevation),
                                 hqTable.getLength());
                    for (int n = 0; n < length; ++n)
                        ASSERT_NEAR(gotHq[rightEar ? 1 : 0][static_cast<std::size_t>(n)],
                                    y[static_cast<std::size_t>(n)], 2e-6)
                            << "hq ear " << rightEar << " sample " << n;
                }

                // Standard: the rate gain and one table response of (az, el) for both ears, then shadow and
                // delay.
                HrtfStandardPanner standard(kRate, 256, all, halfRate, glide);
                standard.setDirection(d.azimuth, d.elevation);
                const auto gotStandard = settledImpulseResponse(standard, length);
                const HrtfStandardTable& standardTable = all->getStandardTable(halfRate);
                // The rate gain belongs to the panner's own rate: 24000 for the half-rate case and
                // 48000 otherwise.
                const double gain = halfRate ? 1.1775901 : 1.1201513;
                for (bool rightEar : {false, true})
                {
                    // Setting the first sample to the gain is the same as scaling the whole
                    // impulse, since all the others are zero.
                    std::vector<double> scaled(impulse);
                    scaled[0] = gain;
                    auto y = ref::fir(scaled, standardTable.lookupClamped(d.azimuth, d.elevation),
                                      standardTable.getLength());
                    y = ref::headShadow(y, d.azimuth, rate, rightEar);
                    y = ref::interauralDelay(y, d.azimuth, d.elevation, rate, rightEar);
                    for (int n = 0; n < length; ++n)
                        ASSERT_NEAR(gotStandard[rightEar ? 1 : 0][static_cast<std::size_t>(n)],
                                    y[static_cast<std::size_t>(n)], 4e-6)
                            << "standard ear " << rightEar << " sample " << n;
                }
            }
}

TEST_F(PannerTest, StandardPannerGainDependsOnItsRate)
{
    struct Case
    {
        float rate; // the panner's own rate (half the sample rate for half-rate panners)
        double gain;
    };
    // Gains are tied to exact rates. Rates without an entry get 1.0, and so does 44100.5, which
    // shows that a nearby rate is not rounded to a listed one.
    const Case cases[] = {{44100, 1.2181098}, {48000, 1.1201513}, {24000, 1.1775901}, {22050, 1.8067077},
                          {11025, 1.5762753}, {12000, 1.6429532}, {32000, 1.0},       {16000, 1.0},
                          {96000, 1.0},       {44100.5f, 1.0}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(HrtfStandardPanner::rateGain(c.rate), static_cast<float>(c.gain)) << c.rate;

    // Through the signal path: the DC gain is the rate gain times the table response's sum (shadow and delay
    // pass DC unchanged), with the halved rate choosing the gain of a half-rate panner.
    struct PathCase
    {
        float sampleRate;
        HrtfType type;
        bool halfRate;
        double gain;
    };
    // The half-rate rows pick the gain of the halved rate: 44100 becomes 22050 and must give
    // 1.8067077, not the 1.2181098 of the full rate. The last row covers a rate with neutral gain.
    const PathCase paths[] = {{48000, HrtfType::All, false, 1.1201513},
                              {48000, HrtfType::All, true, 1.1775901},
                              {44100, HrtfType::Standard, false, 1.2181098},
                              {44100, HrtfType::Standard, true, 1.8067077},
                              {32000, HrtfType::StandardFullRate, false, 1.0}};
    for (const PathCase& c : paths)
    {
        const SharedDataImpl* data = shared(c.sampleRate, c.type);
        HrtfStandardPanner panner(c.sampleRate, 256, data, c.halfRate, true);
        panner.setDirection(-40.0f, 10.0f);
        // Constant input over 32 blocks lets the filters and delays settle, so the last sample is
        // the DC gain itself.
        const auto out = ref::render(panner, std::vector<float>(8192, 1.0f), 256);
        const HrtfStandardTable& table = data->getStandardTable(c.halfRate);
        const float* h = table.lookupClamped(-40.0f, 10.0f);
        // The DC gain of an FIR filter is the sum of its coefficients.
        double sum = 0.0;
        for (int m = 0; m < table.getLength(); ++m)
            sum += h[m];
        // The tolerance is relative to the expected value; the absolute value keeps it positive if
        // the coefficients sum to a negative number.
        EXPECT_NEAR(out[0].back(), c.gain * sum, 1e-4 * std::fabs(c.gain * sum))
            << c.sampleRate << " " << c.halfRate;
        EXPECT_NEAR(out[1].back(), c.gain * sum, 1e-4 * std::fabs(c.gain * sum))
            << c.sampleRate << " " << c.halfRate;
    }
}

// Callers may pass one buffer as input and output. A panner that wrote an ear before it had
// finished reading the input would process its own output, so the input is placed in each of the
// two channels in turn.
TEST_F(PannerTest, BinauralPannersReadAnInputThatIsAlsoAnOutput)
{
    const SharedData* all = shared(kRate, HrtfType::All);
    const auto noise = ref::whiteNoise(256, 4);
    for (int channel : {0, 1})
    {
        auto reference = everyPanner(all, false);
        auto tested = everyPanner(all, false);
        // The ambisonic panner, last in the list, needs nine outputs in this format and would
        // refuse the two-channel buffer.
        for (std::size_t k = 0; k + 1 < tested.size(); ++k) // the two-channel panners
        {
            reference[k]->setDirection(-25.0f, 5.0f);
            tested[k]->setDirection(-25.0f, 5.0f);
            // The twin renders the same single block through the reference helper, giving the
            // result that in-place processing has to reproduce.
            const auto expected = ref::render(*reference[k], noise, 256);
            AudioBuffer<float> buffer(256, 2);
            std::copy(noise.begin(), noise.end(), buffer.channels[channel]);
            ASSERT_EQ(tested[k]->process(buffer, buffer, 256, channel), 0);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_NEAR(buffer.channels[c][i],
                                expected[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], 1e-6)
                        << "panner " << k << " input channel " << channel;
        }
    }
}

} // namespace
