/*
 * Checks the ambisonic analysis, which turns blocks of ambisonic channels into one RMS level per
 * point of a speaker set. A test typically fills a buffer with one constant per channel, processes
 * it and reads the levels back. A constant makes the RMS equal to the magnitude of the point's
 * feed, so expected values follow from the double-precision reference formulas instead of from the
 * code under test. The first block after construction fades in, so steady levels are read after a
 * second block of the same input. The last test reads levels on one thread while another
 * processes.
 */
#include "ambisonics/AmbiAnalysisImpl.h"
#include "ambisonics/SpeakerConfigurator.h"
#include "support/AmbiDecoderReference.h"

#include "renderer/AmbiAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace AmbiDecoderReference;
using QLN::AmbisonicsFormat;
using QLN::AudioBuffer;
using QLN::CoreError;
using QLN::SpeakerConfiguration;

// Divisible by 4, so the short-block test gets exactly 16 samples.
constexpr int kBlock = 64;

// Holds each channel at its own value for the whole buffer. Channels beyond the end of the list
// are set to zero, so {0.8} means a signal on channel 0 alone; surplus values are ignored.
void fillConstant(AudioBuffer<float>& buffer, const std::vector<double>& values)
{
    for (int c = 0; c < buffer.numChannels; ++c)
        std::fill(buffer.channels[c], buffer.channels[c] + buffer.numSamples,
                  c < static_cast<int>(values.size()) ? static_cast<float>(values[std::size_t(c)]) : 0.0f);
}

// Reads one level per point. The entries start at -1, which no RMS can be, so a point the analysis
// failed to write shows up as a mismatch even where 0 is expected.
std::vector<float> levels(const QLN::AmbiAnalysis& analysis)
{
    std::vector<float> out(static_cast<std::size_t>(analysis.getNumPoints()), -1.0f);
    analysis.getRmsValues(out.data());
    return out;
}

TEST(AmbiAnalysis, SilenceAndTheStartReadZero)
{
    CoreError err = CoreError::NoError;
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixThirdOrder,
                                                SpeakerConfiguration::Points42);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->getNumPoints(), 42);
    for (float v : levels(*analysis))
        EXPECT_EQ(v, 0.0f);
    AudioBuffer<float> silent(kBlock, 16);
    EXPECT_EQ(analysis->process(silent, kBlock), CoreError::NoError);
    for (float v : levels(*analysis))
        EXPECT_EQ(v, 0.0f);
    analysis->getRmsValues(nullptr); // ignored
}

// A constant plane wave: after the fade-in block each level is the magnitude of the point's feed, the
// decoder row (harmonics written out) applied to the wave.
TEST(AmbiAnalysis, LevelsOfAPlaneWaveAndOfWAlone)
{
    for (int format : {1, 4, 5, 7})
    {
        CoreError err = CoreError::NoError;
        auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, static_cast<AmbisonicsFormat>(format),
                                                    SpeakerConfiguration::Points42);
        ASSERT_TRUE(analysis);
        const int channels = QLN::ambisonicChannelCount(static_cast<AmbisonicsFormat>(format));
        AudioBuffer<float> in(kBlock, channels);
        // A source 35 degrees to the left and 20 degrees up. The values double as the channel
        // signals here and as one factor of the expected feed below.
        const auto wave = harmonics(format, {-35.0, 20.0});
        fillConstant(in, wave);
        // This block carries the fade-in, so its levels are lower than the steady ones; the next
        // call overwrites them.
        analysis->process(in, kBlock);
        analysis->process(in, kBlock);
        const auto got = levels(*analysis);
        QLN::SpeakerConfigurator points(SpeakerConfiguration::Points42);
        int loudest = 0;
        for (int i = 0; i < 42; ++i)
        {
            // The configurator's points are read as x right, y front, z up, unlike the world frame
            // of the analysis's own getPointPosition, so each needs its matching conversion.
            const QLN::Vector3 p = points.getPointPosition(i);
            const auto row = decoderRow(format, fromSpeakerFrame(p.x, p.y, p.z));
            double feed = 0.0;
            // For first-order ambiX this sum is 0.05 x (1 + cos g), g being the angle between
            // point and source: 0.1 for a point facing the source, 0 for the opposite one.
            for (int c = 0; c < channels; ++c)
                feed += row[std::size_t(c)] * wave[std::size_t(c)];
            // An RMS carries no sign, hence the magnitude of the feed.
            EXPECT_NEAR(got[std::size_t(i)], std::fabs(feed), 2e-6) << format << " " << i;
            if (got[std::size_t(i)] > got[std::size_t(loudest)])
                loudest = i;
        }
        // The loudest point is the one nearest the source.
        const QLN::Vector3 p = analysis->getPointPosition(loudest);
        const Direction d = fromWorld(p.x, p.y, p.z);
        // The distance is taken flat in degrees of azimuth and elevation, which is adequate this
        // far from the poles and the rear. The 25 degrees leave room for the source lying between
        // points of the set.
        EXPECT_LT(std::hypot(d.azimuth + 35.0, d.elevation - 20.0), 25.0) << format;
    }

    // W alone on the six axis points: six equal levels.
    CoreError err = CoreError::NoError;
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixFirstOrder,
                                                SpeakerConfiguration::Points6);
    AudioBuffer<float> in(kBlock, 4);
    fillConstant(in, {0.8});
    analysis->process(in, kBlock);
    // Copied before the second block replaces them. Only their equality is checked, so the test
    // doesn't depend on the shape of the fade.
    const auto fadeIn = levels(*analysis);
    analysis->process(in, kBlock);
    for (float v : levels(*analysis))
        EXPECT_NEAR(v, 0.05 * 0.8, 1e-7);
    // Exact equality holds because W has the same weight at each point, which puts the same
    // arithmetic behind all six levels.
    for (float v : fadeIn)
        EXPECT_EQ(v, fadeIn[0]);
}

TEST(AmbiAnalysis, ShortBlocksReadOverTheWholeBufferLength)
{
    // A quarter-length block of a constant signal reads half the RMS of a full one.
    CoreError err = CoreError::NoError;
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 44100, kBlock, AmbisonicsFormat::AmbixSecondOrder,
                                                SpeakerConfiguration::Points7);
    AudioBuffer<float> in(kBlock, 9);
    fillConstant(in, {1.0});
    analysis->process(in, kBlock);
    analysis->process(in, kBlock);
    const auto full = levels(*analysis);
    // The squares of 16 samples are averaged over 64, so the level drops by sqrt(16 / 64) = 0.5,
    // from 0.05 to 0.025. The fade is over by now and plays no part in the ratio.
    analysis->process(in, kBlock / 4);
    const auto quarter = levels(*analysis);
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        EXPECT_NEAR(full[i], 0.05, 1e-7);
        EXPECT_NEAR(quarter[i], full[i] / 2.0f, 1e-7);
    }
}

TEST(AmbiAnalysis, PointSetsSmallerThanTheFormatAnalyseTheFirstChannels)
{
    // Third order on the six axis points: only ambisonic channels 0 to 5 take part. A signal on channels 6
    // to 15 reads silent there, and loud on the 42-point set, which takes every channel.
    for (auto [configuration, silent] :
         {std::pair{SpeakerConfiguration::Points6, true}, std::pair{SpeakerConfiguration::Points42, false}})
    {
        CoreError err = CoreError::NoError;
        auto analysis =
            QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixThirdOrder, configuration);
        AudioBuffer<float> in(kBlock, 16);
        const auto wave = harmonics(7, {50.0, 30.0});
        std::vector<double> upper(wave);
        // Clears channels 0 to 5, the ones six points can take, leaving signal on channels 6 to 15
        // only.
        std::fill(upper.begin(), upper.begin() + 6, 0.0);
        fillConstant(in, upper);
        analysis->process(in, kBlock);
        analysis->process(in, kBlock);
        const auto got = levels(*analysis);
        const float loudest = *std::max_element(got.begin(), got.end());
        if (silent)
            EXPECT_EQ(loudest, 0.0f);
        else
            EXPECT_GT(loudest, 0.01f);
    }

    // On the six points the first six channels decode as written out.
    CoreError err = CoreError::NoError;
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixThirdOrder,
                                                SpeakerConfiguration::Points6);
    AudioBuffer<float> in(kBlock, 16);
    const auto wave = harmonics(7, {50.0, 30.0});
    fillConstant(in, wave);
    analysis->process(in, kBlock);
    analysis->process(in, kBlock);
    const auto got = levels(*analysis);
    QLN::SpeakerConfigurator points(SpeakerConfiguration::Points6);
    for (int i = 0; i < 6; ++i)
    {
        const QLN::Vector3 p = points.getPointPosition(i);
        const auto row = decoderRow(7, fromSpeakerFrame(p.x, p.y, p.z));
        double feed = 0.0;
        // Stops at 6 although the row and the wave both hold 16 values; adding the remaining terms
        // would describe a decoder that uses channels this set leaves out.
        for (int c = 0; c < 6; ++c)
            feed += row[std::size_t(c)] * wave[std::size_t(c)];
        EXPECT_NEAR(got[std::size_t(i)], std::fabs(feed), 2e-6) << i;
    }
}

TEST(AmbiAnalysis, PointPositionsInTheWorldFrame)
{
    struct Case
    {
        SpeakerConfiguration configuration;
        int index;
        QLN::Vector3 position;
    };
    // Positions are in the world frame: x right, y up, z forward. Index 6 of the six-point set is
    // one past its last point and reads as the zero vector.
    const Case cases[] = {
        {SpeakerConfiguration::Points7, 2, {0.0f, 0.0f, 1.0f}},
        {SpeakerConfiguration::Points7, 5, {0.0f, 1.0f, 0.0f}},
        {SpeakerConfiguration::Points18, 16, {0.01f, 1.0f, 0.0f}},
        {SpeakerConfiguration::Points6, 0, {1.0f, 0.0f, 0.0f}},
        {SpeakerConfiguration::Points6, 6, {0.0f, 0.0f, 0.0f}},
        {SpeakerConfiguration::Points42, 0, {0.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        CoreError err = CoreError::NoError;
        auto analysis = QLN::CreateAmbiAnalysisUPtr(err, 48000, kBlock, AmbisonicsFormat::AmbixFirstOrder,
                                                    c.configuration);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->getPointPosition(c.index), c.position) << c.index;
    }
}

TEST(AmbiAnalysis, FactoryCodesAndNullChannels)
{
    struct Case
    {
        int bufferSize, format, configuration;
        CoreError code;
    };
    // A buffer size of 0 is accepted, while a negative one reports OutOfMemory, as does a format
    // outside 0 to 7. An unknown speaker configuration has its own code.
    const Case cases[] = {
        {512, 5, 3, CoreError::NoError},
        {0, 4, 5, CoreError::NoError},
        {512, 5, 6, CoreError::BadSpeakerConfiguration},
        {512, 9, 3, CoreError::OutOfMemory},
        {-4, 5, 3, CoreError::OutOfMemory},
    };
    for (const Case& c : cases)
    {
        // Starts from a code that no case expects, so the check also proves that the factory
        // writes NoError on success. The second factory gets a different such start value below.
        CoreError err = CoreError::UnknownError;
        std::unique_ptr<QLN::AmbiAnalysis> plain(
            QLN_CreateAmbiAnalysis(&err, 48000, c.bufferSize, static_cast<AmbisonicsFormat>(c.format),
                                   static_cast<SpeakerConfiguration>(c.configuration)));
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(plain != nullptr, c.code == CoreError::NoError);
        CoreError uptrErr = CoreError::BadBufferSize;
        auto owned =
            QLN::CreateAmbiAnalysisUPtr(uptrErr, 48000, c.bufferSize, static_cast<AmbisonicsFormat>(c.format),
                                        static_cast<SpeakerConfiguration>(c.configuration));
        EXPECT_EQ(uptrErr, c.code);
        EXPECT_EQ(owned != nullptr, c.code == CoreError::NoError);
    }

    QLN::AmbiAnalysisImpl analysis(96000, kBlock, AmbisonicsFormat::AmbixFirstOrder,
                                   SpeakerConfiguration::Points6);
    EXPECT_EQ(analysis.getSampleRate(), 96000);
    AudioBuffer<float> in(kBlock, 4);
    fillConstant(in, {1.0});
    // Gives the levels a non-zero state first, so the zeros at the end come from the failed call
    // and not from construction.
    analysis.process(in, kBlock);
    // The pointers still belong to the first buffer, which has to outlive this one. Only channel 1
    // is missing, and that alone fails the whole block.
    float* channels[4] = {in.channels[0], nullptr, in.channels[2], in.channels[3]};
    AudioBuffer<float> holed(channels, 4, kBlock);
    EXPECT_EQ(analysis.process(holed, kBlock), CoreError::NullChannel);
    for (float v : levels(analysis))
        EXPECT_EQ(v, 0.0f);
}

// The audio thread alternates two signal levels while another thread reads: every level read is one a
// block produced (0 before the first, or the steady level of either signal, or the fade-in), never a torn
// or other value.
TEST(AmbiAnalysisConcurrent, LevelsReadWhileProcessing)
{
    QLN::AmbiAnalysisImpl analysis(48000, kBlock, AmbisonicsFormat::AmbixFirstOrder,
                                   SpeakerConfiguration::Points6);
    AudioBuffer<float> quiet(kBlock, 4), loud(kBlock, 4);
    fillConstant(quiet, {0.25});
    fillConstant(loud, {1.0});
    // Levels of the fade-in block and of the two steady signals, computed before the reader starts.
    const float steadyQuiet = 0.05f * 0.25f, steadyLoud = 0.05f;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, bad{0};
    // The thread captures the locals by reference, so it must be joined before they go out of
    // scope. It only counts bad values; the expectation runs on the main thread after the join.
    std::thread reader(
        [&]
        {
            std::vector<float> v(6);
            while (!done.load())
            {
                analysis.getRmsValues(v.data());
                for (float x : v)
                {
                    // Each level is judged alone, so six levels taken from two different blocks
                    // still pass. The steady values are 0.0125 and 0.05; something between them,
                    // such as 0.03, counts as bad.
                    const bool known = x == 0.0f || std::fabs(x - steadyQuiet) < 1e-6f ||
                                       std::fabs(x - steadyLoud) < 1e-6f ||
                                       (x > 0.0f && x < steadyQuiet); // the fade-in block
                    if (!known)
                        bad.fetch_add(1);
                }
                reads.fetch_add(1);
            }
        });
    // Runs until both 4000 blocks and 100 reads are done, so a reader that starts late still
    // overlaps with processing. Block 0 must be the quiet one: the fade-in then stays below
    // 0.0125, the range the reader accepts for it.
    for (int block = 0; block < 4000 || reads.load() < 100; ++block)
        analysis.process(block % 2 == 0 ? quiet : loud, kBlock);
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
