// The B-format encoder: plane waves against the closed forms of ambiX (ACN, SN3D) and FuMa.
#include "AudioCheck.h"
#include "BuiltInEncoders.h"
#include "OutputFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace BformatTest
{
constexpr double pi = juce::MathConstants<double>::pi;

float tone(juce::int64 i)
{
    return 0.5f * static_cast<float>(std::sin(2.0 * pi * 440.0 * static_cast<double>(i) / 48000.0));
}

/** A first-order ambiX plane wave from azimuth az (radians, positive to the left) on the horizon. */
SyntheticReader planeWave(double az, double rate = 48000, juce::int64 length = 24000)
{
    return SyntheticReader(4, rate, length,
                           [az](int c, juce::int64 i)
                           {
                               const double gains[4] = {1.0, std::sin(az), 0.0, std::cos(az)}; // W Y Z X
                               return static_cast<float>(gains[c] * tone(i));
                           });
}

/** Channel c's projection onto channel 0, over the middle of the file: its signed gain relative to W. */
double ratioToChannel0(const Audio& audio, size_t c)
{
    double cross = 0, own = 0;
    for (size_t i = 4000; i + 4000 < audio.frames(); ++i)
    {
        cross += static_cast<double>(audio.channels[c][i]) * audio.channels[0][i];
        own += static_cast<double>(audio.channels[0][i]) * audio.channels[0][i];
    }
    return cross / own;
}

std::unique_ptr<Encoder> makeJob(OutputFormatType type, juce::AudioFormatReader* spatial,
                                 SpatialAudioFormat format, const juce::File& output)
{
    registerBuiltInEncoders();
    Encoder::InitParams params;
    params.spatial = spatial;
    params.spatialFormat = format;
    params.outputPath = output.getFullPathName();
    return std::unique_ptr<Encoder>(makeOutputFormat(type).create(params));
}

TEST(BformatEncoder, PlaneWavesGiveTheClosedFormsOfAmbixAndFuma)
{
    TempFolder temp;
    const double r2 = std::sqrt(2.0);
    struct Case
    {
        const char* name;
        OutputFormatType type;
        double az;
        // Expected gains of channels 1, 2, 3 relative to channel 0.
        double expected[3];
    };
    // ambiX: W Y Z X with W = 1, Y = sin az, X = cos az. FuMa: W X Y Z with W = 1 / sqrt 2.
    for (const Case& c :
         {Case{"ambiX front", 4, 0.0, {0.0, 0.0, 1.0}}, Case{"ambiX left", 4, pi / 2, {1.0, 0.0, 0.0}},
          Case{"ambiX right", 4, -pi / 2, {-1.0, 0.0, 0.0}}, Case{"FuMa front", 5, 0.0, {r2, 0.0, 0.0}},
          Case{"FuMa left", 5, pi / 2, {0.0, r2, 0.0}}, Case{"FuMa 45 left", 5, pi / 4, {1.0, 1.0, 0.0}}})
    {
        SCOPED_TRACE(c.name);
        auto input = planeWave(c.az);
        const juce::File out = temp.file(juce::String(c.name).replace(" ", "_") + ".wav");
        ASSERT_EQ(makeJob(c.type, &input, 2, out)->runNow(), Encoder::RunResult::finished);
        const Audio audio = readWav(out);
        ASSERT_EQ(audio.channels.size(), 4u);
        EXPECT_EQ(audio.bitsPerSample, 24u);
        EXPECT_EQ(audio.frames(), 24000u);
        EXPECT_EQ(audio.metadata["bwav originator"], "Ombra Encoder");
        EXPECT_EQ(audio.metadata["bwav originator ref"], "Quillon");
        for (size_t ch = 1; ch < 4; ++ch)
            EXPECT_NEAR(ratioToChannel0(audio, ch), c.expected[ch - 1], 0.01) << "channel " << ch;
        // W itself: the plane wave's level in ambiX, 1 / sqrt 2 of it in FuMa.
        EXPECT_NEAR(toneAmplitude(audio.channels[0], 440, 48000, 4000, 16000), c.type == 4 ? 0.5 : 0.5 / r2,
                    0.01);
    }
}

TEST(BformatEncoder, ASecondOrderInputAt44100GivesFourChannelsAt44100)
{
    TempFolder temp;
    SyntheticReader input(9, 44100, 22050,
                          [](int c, juce::int64 i)
                          { return c == 0 ? tone(i) : (c == 1 ? 0.5f * tone(i) : 0.0f); });
    const juce::File out = temp.file("so.wav");
    ASSERT_EQ(makeJob(4, &input, 4, out)->runNow(), Encoder::RunResult::finished);
    const Audio audio = readWav(out);
    ASSERT_EQ(audio.channels.size(), 4u);
    EXPECT_EQ(audio.rate, 44100);
    EXPECT_EQ(audio.frames(), 22050u);
    EXPECT_NEAR(ratioToChannel0(audio, 1), 0.5, 0.01);
}

TEST(BformatEncoder, TheTargetIsReplacedOnlyWhenComplete)
{
    TempFolder temp;
    const juce::File out = temp.file("scene.wav");
    out.replaceWithText("an earlier file");
    auto input = planeWave(0.0, 48000, 480000);

    // Cancelled half-way: the earlier file stays and no temporary file is left beside it.
    std::atomic<bool> stop{false};
    auto job = makeJob(4, &input, 2, out);
    job->setCancelFlag(&stop);
    job->setProgressCallback(
        [&](double progress, const juce::String&)
        {
            EXPECT_EQ(out.loadFileAsString(), "an earlier file");
            if (progress > 0.5)
                stop = true;
        });
    EXPECT_EQ(job->runNow(), Encoder::RunResult::cancelled);
    EXPECT_EQ(out.loadFileAsString(), "an earlier file");
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // Complete: replaced.
    job = makeJob(4, &input, 2, out);
    job->setProgressCallback(
        [&](double progress, const juce::String&)
        {
            if (progress < 1.0) // the last report comes once the job has finished
            {
                EXPECT_EQ(out.loadFileAsString(), "an earlier file");
            }
        });
    EXPECT_EQ(job->runNow(), Encoder::RunResult::finished);
    EXPECT_EQ(readWav(out).frames(), 480000u);
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

} // namespace BformatTest
