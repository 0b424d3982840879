// The .qln-to-WAV conversion: a round trip through the .qln writer, the overwrite question and its failures.
#include "AudioCheck.h"
#include "BuiltInEncoders.h"
#include "OutputFormat.h"
#include "OverwriteConfirmation.h"
#include "QlnWavpackDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace QlnToWavTest
{

// A .qln file is made with the real encoder, converted back by QlnWavpackDecoder, and the WAV is
// compared with the formula the input came from. makeQln supplies the input files and Outcome
// records what the job reports to its listener. Refusals come as exceptions from the job's
// constructor, so those tests never reach runNow, while a failure during writing reaches the
// listener. The overwrite question is shared by the whole process, so a test that sets it also
// clears it.
float signal(int c, juce::int64 i)
{
    return 0.7f * static_cast<float>(std::sin(0.002 * (c + 3) * static_cast<double>(i)));
}

// The headlocked reader adds 8 to its channel number, so channel c of the finished file is
// signal(c, i) for all ten channels. The readers are locals, which is enough because runNow
// completes the job before they go away.
juce::File makeQln(const TempFolder& temp, const juce::String& name, juce::int64 length)
{
    registerBuiltInEncoders();
    SyntheticReader spatial(8, 48000, length, signal);
    SyntheticReader headlocked(2, 48000, length, [](int c, juce::int64 i) { return signal(c + 8, i); });
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.headlocked = &headlocked;
    params.outputPath = temp.file(name).getFullPathName();
    std::unique_ptr<Encoder> job(makeOutputFormat(8).create(params));
    EXPECT_EQ(job->runNow(), Encoder::RunResult::finished);
    return temp.file(name);
}

// Counts the calls instead of keeping flags, so a job that reports its end twice is noticed.
struct Outcome : GenericProcessor::Listener
{
    void processingFinished(GenericProcessor*) override { ++finished; }
    void processingFailed(GenericProcessor*, const juce::String& text) override
    {
        ++failed;
        message = text;
    }
    int finished = 0, failed = 0;
    juce::String message;
};

TEST(QlnToWav, RoundTripGivesTheSameChannelsRateLengthAndSamples)
{
    TempFolder temp;
    // 10000 is four blocks of 2048 and a remainder of 1808 frames.
    const juce::int64 length = 10000; // not a whole number of 2048-frame blocks
    const juce::File qln = makeQln(temp, "mix.qln", length);
    QlnWavpackDecoder job(qln, qln.withFileExtension("wav"));
    Outcome outcome;
    // Must come before runNow, which does the whole conversion and has made its callbacks by the
    // time it returns.
    job.addListener(&outcome);
    job.runNow();
    EXPECT_EQ(outcome.finished, 1);
    EXPECT_EQ(job.getProgressValue(), 1.0);
    const Audio wav = readWav(qln.withFileExtension("wav"));
    ASSERT_EQ(wav.channels.size(), 10u);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.bitsPerSample, 24u);
    EXPECT_EQ(wav.metadata["bwav originator"], "Ombra Encoder");
    EXPECT_EQ(wav.metadata["bwav originator ref"], "Ombra");
    ASSERT_EQ(wav.frames(), static_cast<size_t>(length));
    double worst = 0;
    for (int c = 0; c < 10; ++c)
        for (juce::int64 i = 0; i < length; ++i)
            worst = std::max(
                worst,
                std::abs(static_cast<double>(wav.channels[static_cast<size_t>(c)][static_cast<size_t>(i)]) -
                         signal(c, i)));
    // One 16-bit step comes from the .qln file. The 24-bit WAV adds steps of about 1.2e-7, which
    // the extra 1e-6 covers.
    EXPECT_LE(worst, 1.0 / 32768.0 + 1e-6);

    // The same file compared by an outside tool: sox finds no difference beyond 16-bit rounding.
    const juce::File reference = temp.file("reference.wav");
    std::vector<std::vector<float>> channels(10);
    for (int c = 0; c < 10; ++c)
        for (juce::int64 i = 0; i < length; ++i)
            channels[static_cast<size_t>(c)].push_back(signal(c, i));
    writeWav(reference, channels, 48000);
    std::string out;
    // Mixing with volumes 1 and -1 subtracts the reference from the conversion, so stat measures
    // the difference. Giving the volumes explicitly also stops sox from scaling each input down by
    // the number of inputs.
    ASSERT_EQ(
        run({"/usr/bin/sox", "-m", "-v", "1", qln.withFileExtension("wav").getFullPathName().toStdString(),
             "-v", "-1", reference.getFullPathName().toStdString(), "-n", "stat"},
            &out),
        0)
        << out;
    const auto at = out.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << out;
    // 18 is the length of the label just found, and stod skips the blanks before the number.
    EXPECT_LE(std::stod(out.substr(at + 18)), 2.0 / 32768.0) << out;
}

TEST(QlnToWav, RefusalsLeaveFilesAsTheyWere)
{
    TempFolder temp;
    CapturingLogger log;
    // Missing input.
    try
    {
        // The constructor is expected to throw, so the line after it is reached only when the
        // refusal did not happen.
        QlnWavpackDecoder job(temp.file("none.qln"), temp.file("none.wav"));
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), ".qln file does not exist.");
    }
    // A WAV is not a .qln file: the decoder's reason is logged.
    const juce::File notQln = temp.file("fake.qln");
    writeWav(notQln, {std::vector<float>(100, 0.1f)}, 48000);
    try
    {
        QlnWavpackDecoder job(notQln, temp.file("fake.wav"));
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Failed to open .qln file.");
    }
    // rfind with position 0 tests for a prefix; the reason that follows it in the log line is left
    // open.
    EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                            [](const std::string& l)
                            { return l.rfind("! Failed to init .qln decoder ", 0) == 0; }));
    EXPECT_FALSE(temp.file("fake.wav").exists());
    // An existing output and Cancel: untouched, an empty message.
    const juce::File qln = makeQln(temp, "a.qln", 2000);
    temp.file("a.wav").replaceWithText("keep me");
    setOverwriteQuestion([](const juce::File&) { return false; });
    try
    {
        QlnWavpackDecoder job(qln, temp.file("a.wav"));
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        // An empty text sets the user's own choice apart from an error that needs to be shown.
        EXPECT_STREQ(e.what(), "");
    }
    setOverwriteQuestion({});
    EXPECT_EQ(temp.file("a.wav").loadFileAsString(), "keep me");
    EXPECT_TRUE(std::find(log.lines.begin(), log.lines.end(), "! Output file exists, user has skipped") !=
                log.lines.end());
}

TEST(QlnToWav, AConversionThatFailsWhileWritingLeavesNoPartialWav)
{
    TempFolder temp;
    // Made before the fork, so the size limit does not touch it. As a 24-bit WAV with ten channels
    // it would need 96000 * 10 * 3 = 2880000 bytes, far beyond 65536.
    const juce::File qln = makeQln(temp, "long.qln", 96000);
    const juce::File wav = temp.file("long.wav");
    // In a child process whose files may not grow past 64 KiB, the WAV write fails part-way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // By default this signal kills the process when a file hits the limit. Ignored, it lets
        // the write return an error, so the job's own failure handling runs.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        QlnWavpackDecoder job(qln, wav);
        Outcome outcome;
        job.addListener(&outcome);
        job.runNow();
        // _exit runs no destructors, so the parent's temporary folder is not cleaned up by the
        // child. The job's destructor does not run either, so the partial WAV must already be gone
        // when runNow returns.
        _exit(outcome.failed == 1 && outcome.finished == 0 && outcome.message.startsWith("Failed to write")
                  ? 0
                  : 1);
    }
    int status = 0;
    // Waits for the child to end, so the check for the WAV cannot come too early. A child killed
    // by a signal counts as a failure as well.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(wav.exists());
}

} // namespace QlnToWavTest
