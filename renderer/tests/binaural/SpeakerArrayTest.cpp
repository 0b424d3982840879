/*
 * Checks the speaker array's counts, error codes, listener geometry and output level, both through
 * its factories and directly on SpeakerArrayImpl. The level tests hold a constant on one speaker
 * with Rig::steady and read the last samples, so the result can be compared with a closed form:
 * stereoGains for the pan law times correctionDcGain for the filter. The HRTF test has no such
 * form to compare with and measures energy instead. An array carries state from block to block, so
 * the per-speaker loops either build a new array or flush the old one with silence.
 */
#include "ambisonics/SpeakerConfigurator.h"
#include "binaural/SpeakerArrayImpl.h"

#include "renderer/SharedData.h"
#include "renderer/SpeakerArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace QLN;

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 256;

// The correction filter as written in the design: the first 16 taps, mirrored about the centre.
double correctionDcGain()
{
    const double half[16] = {-2.0572e-06, -5.807e-06, -3.4426e-05, -0.0001787, -0.00047205, -0.00075648,
                             -0.0010029,  -0.001738,  -0.0034532,  -0.0053443, -0.0057618,  -0.0049373,
                             -0.0061631,  -0.012174,  -0.020437,   0.97562};
    // The gain at zero frequency is the sum of all taps. half[15] is the centre and counts once,
    // the 15 before it count twice: 0.97562 - 2 * 0.062461 = 0.850698.
    double sum = half[15];
    for (int k = 0; k < 15; ++k)
        sum += 2.0 * half[k];
    return sum;
}

// Left and right gains of the stereo panner's sine law for an azimuth in degrees.
std::pair<double, double> stereoGains(double azimuth)
{
    // p runs from 0 at -90 degrees to 1 at +90, and rear azimuths fold onto the front ones: 135
    // gives (270 - 135) / 180 = 0.75, the same as 45. The branches meet at the sides, and both
    // +180 and -180 give 0.5.
    double p;
    if (azimuth > 90.0)
        p = (270.0 - azimuth) / 180.0;
    else if (azimuth < -90.0)
        p = (-90.0 - azimuth) / 180.0;
    else
        p = 0.5 + azimuth / 180.0;
    // The two sines are cosine and sine of the same angle, so their squares add up to 1. Straight
    // ahead, p = 0.5 gives 0.7071 on each side.
    return {std::sin((1.0 - p) * kPi / 2.0), std::sin(p * kPi / 2.0)};
}

// Feeds and output of one array.
struct Rig
{
    explicit Rig(int speakers) : feeds(kBlock, speakers), out(kBlock, 2) {}
    // Runs blocks of a constant on one speaker (all others silent); returns the last output samples.
    std::pair<float, float> steady(SpeakerArray& array, int speaker, float value, int blocks)
    {
        // Clears what an earlier call left on another speaker, so that only the chosen one sounds.
        feeds.clear();
        std::fill(feeds.channels[speaker], feeds.channels[speaker] + kBlock, value);
        for (int b = 0; b < blocks; ++b)
            array.process(feeds, out, kBlock);
        // Only the end of the last block is returned: by then the start of the constant has passed
        // through the correction filter and the value is steady.
        return {out.channels[0][kBlock - 1], out.channels[1][kBlock - 1]};
    }
    AudioBuffer<float> feeds;
    AudioBuffer<float> out;
};

// The configurations are given as plain integers, which pins the numeric value of each one to its
// speaker count. Stereo panners are built without shared data, hence the null pointer.
TEST(SpeakerArrayFactory, CountsAndCodes)
{
    struct Case
    {
        int configuration;
        int speakers;
    };
    const Case cases[] = {{0, 18}, {1, 29}, {2, 7}, {3, 42}, {4, 162}, {5, 6}};
    for (const auto& c : cases)
    {
        CoreError err = CoreError::UnknownError;
        auto array = CreateSpeakerArrayUPtr(err, 48000.0f, kBlock, 1.0f, nullptr,
                                            static_cast<SpeakerConfiguration>(c.configuration),
                                            PannerType::Stereo, false, false);
        ASSERT_EQ(err, CoreError::NoError) << c.configuration;
        ASSERT_TRUE(array);
        EXPECT_EQ(array->getNumSpeakers(), c.speakers);
    }
    struct Failure
    {
        int configuration, panner, buffer;
        CoreError expected;
    };
    // Panners 0 and 1 need an HRTF table and fail on the null shared data, while 2 and 3 get as
    // far as the buffer size check. Panner numbers 4 and 9 come back as UnknownError.
    const Failure failures[] = {
        {6, 3, kBlock, CoreError::BadSpeakerConfiguration},
        {-1, 3, kBlock, CoreError::BadSpeakerConfiguration},
        {1, 1, kBlock, CoreError::HrtfTableNotGenerated},
        {1, 0, kBlock, CoreError::HrtfTableNotGenerated},
        {1, 4, kBlock, CoreError::UnknownError},
        {1, 9, kBlock, CoreError::UnknownError},
        {1, 3, 0, CoreError::BadBufferSize},
        {1, 2, -4, CoreError::BadBufferSize},
    };
    for (const auto& f : failures)
    {
        // Starts at NoError, so a factory that returned null without setting the code would be
        // caught. The success cases start at UnknownError for the same reason.
        CoreError err = CoreError::NoError;
        SpeakerArray* raw = QLN_CreateSpeakerArray(&err, 48000.0f, f.buffer, 1.0f, nullptr,
                                                   static_cast<SpeakerConfiguration>(f.configuration),
                                                   static_cast<PannerType>(f.panner), false, false);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(err, f.expected) << f.configuration << " " << f.panner << " " << f.buffer;
        // Does nothing for the expected null, and frees the array if one was created after all.
        delete raw;
    }
}

// The position is scaled first, then shortened to a length of 0.8 with its direction kept. At
// scale 2, a height of 0.5 becomes 1.0 and is cut to 0.8; (3, 0, -4) has length 5 and is
// multiplied by 0.16, giving (0.48, 0, -0.64).
TEST(SpeakerArray, ListenerPositionIsScaledAndLimited)
{
    struct Case
    {
        float scale;
        Vector3 in, out;
    };
    const Case cases[] = {
        {1.0f, {0.0f, 2.0f, 0.0f}, {0.0f, 0.8f, 0.0f}}, {2.0f, {0.0f, 0.5f, 0.0f}, {0.0f, 0.8f, 0.0f}},
        {2.0f, {0.1f, 0.2f, 0.0f}, {0.2f, 0.4f, 0.0f}}, {1.0f, {3.0f, 0.0f, -4.0f}, {0.48f, 0.0f, -0.64f}},
        {0.5f, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SpeakerArrayImpl array(48000.0f, kBlock, c.scale, nullptr, SpeakerConfiguration::Points6,
                               PannerType::Stereo, false, false);
        // A copy, because setListenerPosition writes the limited position back into its argument.
        Vector3 p = c.in;
        array.setListenerPosition(p);
        EXPECT_NEAR(p.x, c.out.x, 1e-6f);
        EXPECT_NEAR(p.y, c.out.y, 1e-6f);
        EXPECT_NEAR(p.z, c.out.z, 1e-6f);
    }
}

TEST(SpeakerArray, DirectionsAndDistancesFollowTheListener)
{
    SpeakerArrayImpl array(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points29,
                           PannerType::Stereo, false, false);
    const SpeakerConfigurator points(SpeakerConfiguration::Points29);
    // The length is about 0.37, under the 0.8 limit, and the scale is 1, so the expected values
    // below can use these numbers unchanged.
    Vector3 p{0.1f, -0.2f, 0.3f}; // world frame: right, up, forward
    array.setListenerPosition(p);
    for (int i = 0; i < array.getNumSpeakers(); ++i)
    {
        const Vector3 s = points.getPointPosition(i); // right, front, up
        // The axes change order between the frames: the point set's front (y) pairs with the
        // listener's z of 0.3, and its up (z) with the listener's y of -0.2, hence the plus sign.
        // Azimuth is then 0 ahead and positive to the right.
        const double dx = s.x - 0.1, dForward = s.y - 0.3, dUp = s.z + 0.2;
        EXPECT_NEAR(array.getSpeakerAzimuth(i), std::atan2(dx, dForward) * 180.0 / kPi, 1e-3) << i;
        EXPECT_NEAR(array.getSpeakerElevation(i), std::atan2(dUp, std::hypot(dx, dForward)) * 180.0 / kPi,
                    1e-3)
            << i;
        EXPECT_NEAR(array.getSpeakerDistance(i), std::sqrt(dx * dx + dForward * dForward + dUp * dUp), 1e-5)
            << i;
    }
}

TEST(SpeakerArray, SilenceInSilenceOut)
{
    SpeakerArrayImpl array(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points18,
                           PannerType::Approx, false, true);
    Rig rig(18);
    // The output starts at 3 so that the test also shows process overwriting the buffer; adding to
    // it or leaving it alone would fail.
    std::fill(rig.out.channels[0], rig.out.channels[0] + kBlock, 3.0f);
    std::fill(rig.out.channels[1], rig.out.channels[1] + kBlock, 3.0f);
    for (int b = 0; b < 4; ++b)
        array.process(rig.feeds, rig.out, kBlock);
    // Silent up to the recursive filters' anti-denormal offsets (below 2e-15 each).
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_NEAR(rig.out.channels[c][i], 0.0f, 1e-10f);
}

TEST(SpeakerArray, EveryFeedReachesTheEarsThroughItsPannerAndTheCorrection)
{
    // Stereo panners give a closed form: a constant on speaker i reaches the ears with the pan law's gains
    // for its azimuth times the correction filter's gain at zero frequency (0.8507).
    const double dc = correctionDcGain();
    EXPECT_NEAR(dc, 0.850698, 1e-6);
    SpeakerArrayImpl array(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points29,
                           PannerType::Stereo, false, false);
    Rig rig(29);
    for (int i = 0; i < 29; ++i)
    {
        // A new array for each speaker keeps the previous speaker's constant out of the filter
        // history and gains.
        SpeakerArrayImpl fresh(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points29,
                               PannerType::Stereo, false, false);
        const auto ears = rig.steady(fresh, i, 0.5f, 3);
        const auto gains = stereoGains(fresh.getSpeakerAzimuth(i));
        // A speaker straight ahead would give 0.5 * 0.7071 * 0.8507 = 0.3008 at each ear.
        EXPECT_NEAR(ears.first, 0.5 * gains.first * dc, 1e-4) << i;
        EXPECT_NEAR(ears.second, 0.5 * gains.second * dc, 1e-4) << i;
    }
}

TEST(SpeakerArray, EveryFeedReachesTheEarsThroughHrtfPanners)
{
    CoreError err = CoreError::NoError;
    // Declared before the array, which is given a raw pointer to it, so it is destroyed after the
    // array.
    auto shared = CreateSharedDataUPtr(err, 48000.0f, SharedData::HrtfType::StandardFullRate);
    ASSERT_TRUE(shared);
    auto array =
        CreateSpeakerArrayUPtr(err, 48000.0f, kBlock, 1.0f, shared.get(), SpeakerConfiguration::Points7,
                               PannerType::HrtfStandard, false, false);
    ASSERT_TRUE(array) << static_cast<int>(err);
    Rig rig(7);
    for (int i = 0; i < 7; ++i)
    {
        rig.feeds.clear();
        double energy[2] = {0.0, 0.0};
        for (int b = 0; b < 4; ++b)
        {
            // The phase counts samples across blocks. One period of 500 Hz is 96 samples, which
            // does not divide 256, so restarting the sine in each block would add a click.
            for (int k = 0; k < kBlock; ++k)
                rig.feeds.channels[i][k] =
                    static_cast<float>(0.3 * std::sin(2.0 * kPi * 500.0 * (b * kBlock + k) / 48000.0));
            array->process(rig.feeds, rig.out, kBlock);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < kBlock; ++k)
                    energy[c] += rig.out.channels[c][k] * rig.out.channels[c][k];
        }
        // A low bound that only tells a feed that reaches the ears from one that is lost; it does
        // not check the level.
        EXPECT_GT(energy[0] + energy[1], 1e-2) << i;
        // Let the speaker's tail die out before the next one.
        rig.feeds.clear();
        for (int b = 0; b < 4; ++b)
            array->process(rig.feeds, rig.out, kBlock);
    }
}

TEST(SpeakerArray, DistanceGainAndLevel)
{
    SpeakerArrayImpl array(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points6, PannerType::Stereo,
                           false, false);
    // The speaker behind the listener (front axis -1 in the point set's frame).
    const SpeakerConfigurator points(SpeakerConfiguration::Points6);
    // Stays -1 if no point lies behind, and the assertion below then stops the test before the
    // index is used.
    int back = -1;
    for (int i = 0; i < points.getNumPoints(); ++i)
        if (points.getPointPosition(i).y < -0.99f)
            back = i;
    ASSERT_GE(back, 0);
    Rig rig(6);
    // Reference for the ratios below. Moving straight forward leaves this speaker directly behind,
    // so its pan gains and the filter gain cancel and only distance and gain remain.
    const auto atCentre = rig.steady(array, back, 1.0f, 3);
    // Half a unit forward: the back speaker is 1.5 units away, inverse distance gives 1/1.5.
    Vector3 p{0.0f, 0.0f, 0.5f};
    array.setListenerPosition(p);
    const auto forward = rig.steady(array, back, 1.0f, 3);
    EXPECT_NEAR(forward.first / atCentre.first, 1.0 / 1.5, 1e-4);
    EXPECT_NEAR(forward.second / atCentre.second, 1.0 / 1.5, 1e-4);
    // Rolloff 2 squares the inverse distance; the gain multiplies it.
    array.setAttenuationProperties(1.0f, 100.0f, 2.0f);
    array.setGain(0.5f);
    const auto rolled = rig.steady(array, back, 1.0f, 3);
    // 1 / 1.5 squared is 1 / 2.25 = 0.444, and the gain of 0.5 halves it to 0.222.
    EXPECT_NEAR(rolled.first / atCentre.first, 0.5 / 2.25, 1e-4);
}

TEST(SpeakerArray, OddBuffersAreHandledSafely)
{
    SpeakerArrayImpl array(48000.0f, kBlock, 1.0f, nullptr, SpeakerConfiguration::Points6, PannerType::Stereo,
                           false, false);
    // Fewer feeds than speakers, more samples than the buffer size, a one-channel output.
    AudioBuffer<float> feeds(kBlock, 3);
    std::fill(feeds.channels[0], feeds.channels[0] + kBlock, 1.0f);
    AudioBuffer<float> out(kBlock, 2);
    // Asks for 100000 samples with buffers of 256. The last sample of the block must still carry
    // sound, so the request is cut to what fits, not refused.
    array.process(feeds, out, 100000);
    EXPECT_NE(out.channels[0][kBlock - 1], 0.0f);
    AudioBuffer<float> mono(kBlock, 1);
    array.process(feeds, mono, kBlock);
    EXPECT_EQ(mono.channels[0][0], 0.0f);
    array.process(feeds, out, -3);
    EXPECT_EQ(out.channels[0][0], 0.0f);
}

} // namespace
