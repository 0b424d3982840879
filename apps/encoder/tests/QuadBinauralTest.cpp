// The quad-binaural encoder: file names, lengths and rates, and the symmetry of its four listener turns.
#include "AudioCheck.h"
#include "BuiltInEncoders.h"
#include "OutputFormat.h"
#include "OverwriteConfirmation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace QuadBinauralTest
{

/** A frontal first-order ambiX plane wave of noise-like content (a chord), W = X. */
SyntheticReader frontalSource(double rate, juce::int64 length)
{
    return SyntheticReader(4, rate, length,
                           [rate](int c, juce::int64 i)
                           {
                               // In ambiX order the channels are W, Y, Z, X. Silence in 1 and 2
                               // means no sideways and no vertical part, which puts the source
                               // straight ahead.
                               if (c == 1 || c == 2)
                                   return 0.0f;
                               // Time in seconds keeps the chord at the same pitch for both sample
                               // rates. Four sines scaled by 0.1 stay within 0.4, well below full
                               // scale.
                               const double t = static_cast<double>(i) / rate;
                               double s = 0;
                               for (double f : {250.0, 700.0, 1900.0, 4100.0})
                                   s += std::sin(2.0 * juce::MathConstants<double>::pi * f * t);
                               return static_cast<float>(0.1 * s);
                           });
}

// Takes an amplitude ratio above zero: equal levels give 0 dB and twice the level gives about 6
// dB.
double db(double x)
{
    return 20.0 * std::log10(x);
}

// output is a base path and not a file name; the encoder appends a suffix for each of the four
// turns.
Encoder::RunResult encode(juce::AudioFormatReader* spatial, const juce::String& output)
{
    registerBuiltInEncoders();
    Encoder::InitParams params;
    params.spatial = spatial;
    params.spatialFormat = 2;
    params.outputPath = output;
    std::unique_ptr<Encoder> job(makeOutputFormat(9).create(params));
    return job->runNow();
}

TEST(QuadBinaural, FourFilesWhoseTurnsMirrorEachOther)
{
    TempFolder temp;
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        const juce::int64 length = static_cast<juce::int64>(rate);
        auto source = frontalSource(rate, length);
        const juce::String base = temp.file("scene" + juce::String(static_cast<int>(rate))).getFullPathName();
        ASSERT_EQ(encode(&source, base), Encoder::RunResult::finished);

        Audio audio[4];
        const char* suffixes[4] = {"_0.wav", "_90.wav", "_180.wav", "_270.wav"};
        for (int i = 0; i < 4; ++i)
        {
            audio[i] = readWav(juce::File(base + suffixes[i]));
            ASSERT_EQ(audio[i].channels.size(), 2u) << suffixes[i];
            EXPECT_EQ(audio[i].rate, rate);
            EXPECT_EQ(audio[i].bitsPerSample, 24u);
            EXPECT_EQ(audio[i].frames(), static_cast<size_t>(length));
            EXPECT_EQ(audio[i].metadata["bwav originator ref"], "Quillon");
        }
        // Leaves out 4096 frames at each end, where filtering fades the sound in and out. At 44100
        // Hz that keeps 35908 of the 44100 frames.
        const size_t from = 4096, span = static_cast<size_t>(length) - 8192;
        // file follows the order of suffixes, so 1 is the 90 degree turn, and ear 0 is the left
        // one.
        auto level = [&](int file, size_t ear) { return rms(audio[file].channels[ear], from, span); };
        // Facing the source or facing away: both ears alike.
        EXPECT_NEAR(db(level(0, 0) / level(0, 1)), 0.0, 0.5);
        EXPECT_NEAR(db(level(2, 0) / level(2, 1)), 0.0, 0.5);
        // Turned right (90), the source is on the left; turned left (270), on the right: mirror images.
        EXPECT_GT(db(level(1, 0) / level(1, 1)), 3.0);
        EXPECT_GT(db(level(3, 1) / level(3, 0)), 3.0);
        // The near ear of one turn is compared with the near ear of the other, and the next line
        // does the same for the far ears.
        EXPECT_NEAR(db(level(1, 0) / level(3, 1)), 0.0, 0.5);
        EXPECT_NEAR(db(level(1, 1) / level(3, 0)), 0.0, 0.5);
        // The ratios above say nothing about loudness, so this asks for an audible level too.
        EXPECT_GT(level(0, 0), 0.01);
    }
}

TEST(QuadBinaural, SuffixesGoAfterTheWholePathAndOnlyTheFirstFileIsAsked)
{
    TempFolder temp;
    auto source = frontalSource(48000, 4800);
    // The extension in the given path is kept as part of the name and not replaced.
    ASSERT_EQ(encode(&source, temp.file("scene.wav").getFullPathName()), Encoder::RunResult::finished);
    for (const char* name : {"scene.wav_0.wav", "scene.wav_90.wav", "scene.wav_180.wav", "scene.wav_270.wav"})
        EXPECT_TRUE(temp.file(name).existsAsFile()) << name;

    // scene_0.wav exists and the question is declined: nothing is deleted, nothing runs.
    temp.file("scene_0.wav").replaceWithText("zero");
    temp.file("scene_90.wav").replaceWithText("ninety");
    int asked = 0;
    setOverwriteQuestion(
        [&](const juce::File&)
        {
            ++asked;
            return false;
        });
    EXPECT_EQ(encode(&source, temp.file("scene").getFullPathName()), Encoder::RunResult::notReady);
    EXPECT_EQ(temp.file("scene_0.wav").loadFileAsString(), "zero");
    EXPECT_EQ(temp.file("scene_90.wav").loadFileAsString(), "ninety");
    // Only scene_90.wav exists: it goes without a question.
    temp.file("scene_0.wav").deleteFile();
    // The declining question is still installed. If this run had asked, it would have been
    // refused, so finishing, together with the count staying at 1, shows that it did not ask.
    EXPECT_EQ(encode(&source, temp.file("scene").getFullPathName()), Encoder::RunResult::finished);
    // The question refers to the local counter, so it is removed before that goes out of scope.
    setOverwriteQuestion({});
    EXPECT_EQ(asked, 1);
    // 4800 frames prove that the placeholder text was replaced by a real WAV.
    EXPECT_EQ(readWav(temp.file("scene_90.wav")).frames(), 4800u);
}

} // namespace QuadBinauralTest
