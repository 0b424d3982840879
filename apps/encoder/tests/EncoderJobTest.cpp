// The job base, driven through a derived encoder that records what it is handed.
#include "Encoder.h"
#include "EncoderMetadata.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace
{
// Stands in for a real output format: runNow() calls its overrides, which store the arguments and
// samples they get and count the calls. The public flags steer a run from the test, for example by
// refusing to prepare, cancelling at a given block or throwing in finish(), and have to be set
// before runNow().
class RecordingEncoder : public Encoder
{
  public:
    // A rate of 0 asks for no particular output rate, and the job then prepares with the rate of
    // its input. Any other value makes it resample.
    explicit RecordingEncoder(InitParams params, float rate = 0.0f) : Encoder(params), rate(rate)
    {
        // Without this, runNow() returns notReady and hands over no block.
        setReady(true);
    }

    bool isHeadlockCapable() override { return true; }
    float getOutputSampleRate() override { return rate; }
    // Returning false ends the run as notPrepared. The reason set just before is what
    // getFailureMessage() then returns.
    bool prepare(float outputSampleRate, int blockSizeIn, juce::int64 inputLengthIn) override
    {
        preparedRate = outputSampleRate;
        blockSize = blockSizeIn;
        inputLength = inputLengthIn;
        if (!acceptPrepare)
            setFailureMessage("no room for the output");
        return acceptPrepare;
    }
    void cleanUp() override { ++cleanUps; }
    // Gets eight spatial and two head-locked channels whatever the inputs have, with silence for a
    // missing one. Samples are appended, so the vectors hold the whole output after the run.
    // Returning false ends the conversion early, but the job still goes on to finish().
    bool writeBlock(float** s, float** h, int numSpatialChannels, int numSamples) override
    {
        EXPECT_EQ(numSpatialChannels, 8);
        maxBlock = std::max(maxBlock, numSamples);
        for (int c = 0; c < 8; ++c)
            spatialOut[c].insert(spatialOut[c].end(), s[c], s[c] + numSamples);
        for (int c = 0; c < 2; ++c)
            headlockedOut[c].insert(headlockedOut[c].end(), h[c], h[c] + numSamples);
        // Raw floats of the first channel, which is no playable file. It only has to make the
        // output exist, for the test that looks for partial output after a cancel.
        if (writeOutput)
            juce::File(getOutputPath()).appendData(s[0], sizeof(float) * static_cast<size_t>(numSamples));
        // The count goes up before the comparison, so blocks are numbered from 1 and the default
        // of -1 never matches. The cancelling block is already stored and counted, so after a
        // cancel at block 3, blocks is 3.
        if (++blocks == cancelAtBlock)
            requestCancel();
        return blocks != stopAtBlock;
    }
    void finish() override
    {
        ++finishes;
        // An exception from here makes the job fail and reaches the listeners as the message text.
        if (failInFinish)
            throw std::runtime_error("encoding failed (exit code 1)");
    }
    // Decides whether the job appends the playback metadata to the output.
    bool writesIsoMediaFile() override { return isoMedia; }

    float rate;
    bool acceptPrepare = true;
    bool failInFinish = false;
    bool writeOutput = false;
    bool isoMedia = false;
    int cancelAtBlock = -1;
    int stopAtBlock = -1;
    float preparedRate = 0;
    int blockSize = 0;
    juce::int64 inputLength = 0;
    int blocks = 0, finishes = 0, cleanUps = 0, maxBlock = 0;
    std::vector<float> spatialOut[8];
    std::vector<float> headlockedOut[2];
};

// Counts the calls and keeps the last failure text. A cancelled run must leave both counts at 0.
struct CountingListener : Encoder::Listener
{
    void encoderFinished(Encoder*) override { ++finished; }
    void encoderFailed(Encoder*, const juce::String& text) override
    {
        ++failed;
        message = text.toStdString();
    }
    int finished = 0, failed = 0;
    std::string message;
};

// The phase depends only on i / rate, so the same function gives the input at one rate and the
// ideal result at another: sample 441 at 44100 Hz and sample 480 at 48000 Hz are both at 10 ms and
// have the same value.
float sine(double frequency, double rate, juce::int64 i)
{
    return static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
}

TEST(EncoderJob, OutputLengthIsExactAcrossRatesAndLengths)
{
    // Lengths of one less, equal to and one more than 1024 test the edges of the reading block,
    // and a length of 1 the shortest input.
    for (const juce::int64 length : {1LL, 1023LL, 1024LL, 1025LL, 44100LL, 100003LL})
        for (const auto& [in, out] :
             {std::pair{44100.0, 48000.0f}, {48000.0, 48000.0f}, {48000.0, 44100.0f}, {96000.0, 48000.0f}})
        {
            SCOPED_TRACE(std::to_string(length) + " samples " + std::to_string(in) + " -> " +
                         std::to_string(out));
            SyntheticReader spatial(8, in, length, [](int, juce::int64) { return 0.25f; });
            Encoder::InitParams params;
            params.spatial = &spatial;
            RecordingEncoder job(params, out);
            CountingListener listener;
            job.addListener(&listener);
            ASSERT_EQ(job.runNow(), Encoder::RunResult::finished);
            // The ceiling of length x out / in, counted in whole numbers.
            const long long expected =
                (length * static_cast<long long>(out) + static_cast<long long>(in) - 1) /
                static_cast<long long>(in);
            // Rounded up, so the end of the input is not cut: 1023 samples from 44100 to 48000 Hz
            // are 1113.47, and (1023 x 48000 + 44099) / 44100 gives 1114 in whole numbers.
            EXPECT_EQ(static_cast<long long>(job.spatialOut[0].size()), expected);
            // Counted in samples of the input, before resampling.
            EXPECT_EQ(job.inputLength, length);
            EXPECT_EQ(job.preparedRate, out);
            // The output of 1024 input samples, rounded up: 941 for 48000 to 44100 Hz and 512 for
            // 96000 to 48000 Hz. It is the upper limit for a block, and an encoder may size its
            // buffers by it.
            EXPECT_EQ(job.blockSize, static_cast<int>(std::ceil(static_cast<float>(out / in) * 1024.0f)));
            EXPECT_LE(job.maxBlock, job.blockSize);
            EXPECT_EQ(listener.finished, 1);
            EXPECT_EQ(job.finishes, 1);
            // A finished run calls finish() and cleanUp() once each.
            EXPECT_EQ(job.cleanUps, 1);
        }
    // 44.1 -> 48 kHz blocks of 1115 samples.
    SyntheticReader spatial(8, 44100, 10, [](int, juce::int64) { return 0.0f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    RecordingEncoder job(params, 48000);
    job.runNow();
    EXPECT_EQ(job.blockSize, 1115);
}

TEST(EncoderJob, LengthsBeyondSinglePrecisionStayExact)
{
    // A float holds whole numbers exactly only up to 16,777,216, so lengths of this size would be
    // rounded. The two cases below also exceed a signed 32-bit integer.
    EXPECT_EQ(convertedLength(28800000LL, 44100, 48000), 31346939LL); // 31,346,938.77...
    EXPECT_EQ(convertedLength(3000000001LL, 48000, 48000), 3000000001LL);
    EXPECT_EQ(convertedLength(3000000001LL, 44100, 48000), 3265306124LL); // 3,265,306,123.9...
}

TEST(EncoderJob, ResampledSignalIsTimeAlignedWithTheInput)
{
    // One second of input, hence 48000 output samples. The eight spatial channels have frequencies
    // 100 Hz apart, so a swapped channel shows up as well as a shift in time.
    const juce::int64 length = 44100;
    SyntheticReader spatial(8, 44100, length,
                            [](int c, juce::int64 i) { return sine(500.0 + 100.0 * c, 44100, i); });
    SyntheticReader headlocked(2, 44100, length,
                               [](int c, juce::int64 i) { return sine(1100.0 + 100.0 * c, 44100, i); });
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.headlocked = &headlocked;
    RecordingEncoder job(params, 48000);
    ASSERT_EQ(job.runNow(), Encoder::RunResult::finished);
    // Against the closed form at 48 kHz, away from the two ends where the input starts and stops abruptly.
    double worst = 0.0;
    // Leaves out 2000 samples at each end of the 48000.
    for (size_t i = 2000; i < 46000; ++i)
    {
        for (int c = 0; c < 8; ++c)
            worst = std::max<double>(
                worst,
                std::abs(job.spatialOut[c][i] - sine(500.0 + 100.0 * c, 48000, static_cast<juce::int64>(i))));
        for (int c = 0; c < 2; ++c)
            worst = std::max<double>(worst,
                                     std::abs(job.headlockedOut[c][i] -
                                              sine(1100.0 + 100.0 * c, 48000, static_cast<juce::int64>(i))));
    }
    // Tight enough to find a shift of one sample: at 500 Hz that alone gives an error of up to 0.5
    // x 2 pi x 500 / 48000, about 0.03.
    EXPECT_LT(worst, 1e-4);
}

TEST(EncoderJob, HeadlockedInputAtAnotherRateFollowsTheSpatialTime)
{
    SyntheticReader spatial(8, 48000, 48000, [](int, juce::int64) { return 0.0f; });
    // Both inputs last one second but have different sample counts. Were the head-locked samples
    // passed on one for one, the tone would come out higher and end early.
    SyntheticReader headlocked(2, 44100, 44100, [](int, juce::int64 i) { return sine(1000.0, 44100, i); });
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.headlocked = &headlocked;
    RecordingEncoder job(params, 48000);
    ASSERT_EQ(job.runNow(), Encoder::RunResult::finished);
    // Must stop the test on a mismatch, because the loop below reads up to index 45999.
    ASSERT_EQ(job.headlockedOut[0].size(), 48000u);
    double worst = 0.0;
    for (size_t i = 2000; i < 46000; ++i)
        worst = std::max<double>(
            worst, std::abs(job.headlockedOut[0][i] - sine(1000.0, 48000, static_cast<juce::int64>(i))));
    EXPECT_LT(worst, 1e-4);
}

TEST(EncoderJob, MissingInputsAreSilentAndTheOtherDrivesLengthAndRate)
{
    SyntheticReader headlocked(2, 44100, 4410, [](int, juce::int64) { return 0.5f; });
    Encoder::InitParams onlyHeadlocked;
    onlyHeadlocked.headlocked = &headlocked;
    // No output rate is given, so the rate has to come from the head-locked file, the only input.
    RecordingEncoder job(onlyHeadlocked);
    ASSERT_EQ(job.runNow(), Encoder::RunResult::finished);
    EXPECT_EQ(job.preparedRate, 44100.0f);
    EXPECT_EQ(job.spatialOut[0].size(), 4410u);
    for (const auto& channel : job.spatialOut)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
    // With equal rates the samples pass through without resampling, so exact equality can be asked
    // for.
    EXPECT_EQ(job.headlockedOut[1][100], 0.5f);

    SyntheticReader spatial(8, 48000, 3000, [](int, juce::int64) { return 0.5f; });
    Encoder::InitParams onlySpatial;
    onlySpatial.spatial = &spatial;
    RecordingEncoder second(onlySpatial);
    ASSERT_EQ(second.runNow(), Encoder::RunResult::finished);
    for (const auto& channel : second.headlockedOut)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);

    // With no input there is neither a length nor a rate. The job reports that as a failure to its
    // listeners and to the log, and does not return notReady or notPrepared.
    Encoder::InitParams none;
    RecordingEncoder third(none);
    CountingListener listener;
    third.addListener(&listener);
    CapturingLogger log;
    EXPECT_EQ(third.runNow(), Encoder::RunResult::failed);
    EXPECT_EQ(listener.failed, 1);
    EXPECT_EQ(listener.message,
              "No audio input: neither a spatial nor a head-locked audio file could be read.");
    EXPECT_EQ(log.lines.back(), "! " + listener.message);
}

TEST(EncoderJob, ChannelMapsAndChannelCounts)
{
    // Entry i names the source channel for output channel i. Output 3 takes source 6, so it
    // carries the value 7 with 8 or 10 input channels; with 6 channels that source does not exist
    // and the output is silent.
    const int proTools[8] = {0, 2, 1, 6, 7, 4, 5, 3};
    for (const int channels : {8, 6, 10})
    {
        // Channel c carries c + 1 and not c, so the first channel differs from silence.
        SyntheticReader spatial(channels, 48000, 2048,
                                [](int c, juce::int64) { return static_cast<float>(c + 1); });
        Encoder::InitParams params;
        params.spatial = &spatial;
        std::copy(std::begin(proTools), std::end(proTools), params.channelMap);
        RecordingEncoder job(params);
        ASSERT_EQ(job.runNow(), Encoder::RunResult::finished);
        for (int i = 0; i < 8; ++i)
        {
            const int source = proTools[i];
            EXPECT_EQ(job.spatialOut[i][500], source < channels ? static_cast<float>(source + 1) : 0.0f)
                << channels << " " << i;
        }
    }
    // A first-order ambiX input reaches the blocks as the 8-channel format, in the map's order.
    auto run = [&](const int* map)
    {
        SyntheticReader spatial(4, 48000, 2048,
                                [](int c, juce::int64) { return 0.1f * static_cast<float>(c + 1); });
        Encoder::InitParams params;
        params.spatial = &spatial;
        // Selects the conversion from four channels to eight.
        params.spatialFormat = 2;
        std::copy(map, map + 8, params.channelMap);
        RecordingEncoder job(params);
        EXPECT_EQ(job.runNow(), Encoder::RunResult::finished);
        std::vector<float> values;
        for (int c = 0; c < 8; ++c)
            values.push_back(job.spatialOut[c][500]);
        return values;
    };
    const int identity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto plain = run(identity);
    const auto mapped = run(proTools);
    // Shows that the map is applied after the conversion: it names sources 4 to 7, which a
    // four-channel file does not have. Exact equality holds because both runs compute the same
    // values and differ only in their order.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mapped[i], plain[proTools[i]]);
    // If both results were all zeros, the loop above would pass without proving anything.
    EXPECT_NE(plain[0], 0.0f);
}

TEST(EncoderJob, CancelAtAnyBlock)
{
    // Ten full blocks, so the last round cancels in the final one. Even then, with all audio
    // converted, the run counts as cancelled and finish() is not called.
    const juce::int64 length = 10 * 1024;
    for (int at = 1; at <= 10; ++at)
    {
        SyntheticReader spatial(8, 48000, length, [](int, juce::int64) { return 0.1f; });
        Encoder::InitParams params;
        params.spatial = &spatial;
        RecordingEncoder job(params);
        job.cancelAtBlock = at;
        CountingListener listener;
        job.addListener(&listener);
        EXPECT_EQ(job.runNow(), Encoder::RunResult::cancelled);
        EXPECT_EQ(job.blocks, at);
        EXPECT_EQ(job.finishes, 0);
        EXPECT_EQ(job.cleanUps, 1);
        // Listeners hear nothing of a cancel; the caller learns of it from the return value alone.
        EXPECT_EQ(listener.finished + listener.failed, 0);
    }
}

TEST(EncoderJob, CancelLeavesNoPartialOutputAndKeepsAnUntouchedFile)
{
    TempFolder folder;
    const juce::File output = folder.file("out.mp4");
    SyntheticReader spatial(8, 48000, 8 * 1024, [](int, juce::int64) { return 0.1f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.outputPath = output.getFullPathName();
    params.playbackMetadataPath = folder.file("meta.bin").getFullPathName();
    folder.file("meta.bin").replaceWithText("m");
    {
        // Three blocks of 1024 floats, 12288 bytes, are in the output when the cancel comes, and
        // the job has to delete them.
        RecordingEncoder job(params);
        job.writeOutput = true;
        job.isoMedia = true;
        job.cancelAtBlock = 3;
        EXPECT_EQ(job.runNow(), Encoder::RunResult::cancelled);
        EXPECT_FALSE(output.exists());
    }
    // Here writeOutput stays false, so the file still holds what was there before the job, and the
    // cancel must not delete it.
    output.replaceWithText("an older file");
    {
        RecordingEncoder job(params);
        job.cancelAtBlock = 2; // before anything is written to the output
        EXPECT_EQ(job.runNow(), Encoder::RunResult::cancelled);
        EXPECT_EQ(output.loadFileAsString(), "an older file");
    }
}

TEST(EncoderJob, ConcurrentCancelFromAnotherThread)
{
    // An hour of audio, long enough for the cancel after 50 ms to arrive while blocks are still
    // being converted.
    SyntheticReader spatial(8, 44100, 44100LL * 3600, [](int, juce::int64) { return 0.1f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    RecordingEncoder job(params, 48000);
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            job.requestCancel();
        });
    EXPECT_EQ(job.runNow(), Encoder::RunResult::cancelled);
    canceller.join();
    // The whole input would take about 155,000 blocks, so a lower count shows that the loop
    // stopped early.
    EXPECT_LT(job.blocks, 44100 * 3600 / 1024);
}

TEST(EncoderJob, FailuresPreparationAndReadiness)
{
    SyntheticReader spatial(8, 48000, 4096, [](int, juce::int64) { return 0.1f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    {
        RecordingEncoder job(params);
        job.acceptPrepare = false;
        CapturingLogger log;
        EXPECT_EQ(job.runNow(), Encoder::RunResult::notPrepared);
        EXPECT_EQ(job.getFailureMessage(), "no room for the output");
        // A job that was refused in prepare() has nothing to clean up, so cleanUp() is not called.
        EXPECT_EQ(job.cleanUps, 0);
        EXPECT_EQ(job.blocks, 0);
    }
    {
        RecordingEncoder job(params);
        job.failInFinish = true;
        CountingListener listener;
        job.addListener(&listener);
        // Added twice on purpose: the count of 1 below shows that a listener is kept and called
        // only once.
        job.addListener(&listener);
        CapturingLogger log;
        EXPECT_EQ(job.runNow(), Encoder::RunResult::failed);
        EXPECT_EQ(listener.failed, 1);
        EXPECT_EQ(listener.message, "encoding failed (exit code 1)");
        EXPECT_EQ(log.lines.back(), "! encoding failed (exit code 1)");
        // After an exception from finish() the base does not call cleanUp(), so an encoder cannot
        // count on it in this case.
        EXPECT_EQ(job.cleanUps, 0);
    }
    {
        RecordingEncoder job(params);
        // The input has four blocks. Stopping at the second through the return value counts as a
        // normal end, unlike a cancel: finish() runs and the listener is told.
        job.stopAtBlock = 2;
        CountingListener listener;
        job.addListener(&listener);
        EXPECT_EQ(job.runNow(), Encoder::RunResult::finished);
        EXPECT_EQ(job.blocks, 2);
        EXPECT_EQ(job.finishes, 1);
        EXPECT_EQ(listener.finished, 1);
    }
    {
        // Takes back the readiness that the RecordingEncoder constructor sets, which has to happen
        // before runNow().
        struct NeverReady : RecordingEncoder
        {
            using RecordingEncoder::RecordingEncoder;
            void stayUnready() { setReady(false); }
        } job(params);
        job.stayUnready();
        EXPECT_EQ(job.runNow(), Encoder::RunResult::notReady);
        EXPECT_EQ(job.blocks, 0);
    }
}

TEST(EncoderJob, PlaybackMetadataGoesOnlyIntoIsoMediaOutputs)
{
    TempFolder folder;
    juce::MemoryBlock meta;
    for (int i = 0; i < 1000; ++i)
        meta.append("x", 1);
    folder.file("meta.bin").replaceWithData(meta.getData(), meta.getSize());
    SyntheticReader spatial(8, 48000, 1024, [](int, juce::int64) { return 0.1f; });
    for (const bool iso : {true, false})
    {
        const juce::File output = folder.file(iso ? "a.mp4" : "a.wav");
        // Ten bytes in place of a real media file. The encoder writes nothing itself here, so any
        // growth comes from the job.
        output.replaceWithText("0123456789");
        Encoder::InitParams params;
        params.spatial = &spatial;
        params.outputPath = output.getFullPathName();
        params.playbackMetadataPath = folder.file("meta.bin").getFullPathName();
        RecordingEncoder job(params);
        job.isoMedia = iso;
        EXPECT_EQ(job.runNow(), Encoder::RunResult::finished);
        // The 1000 bytes of metadata make the file 1024 bytes longer, so 24 bytes are added around
        // them. The WAV output keeps its 10 bytes although a metadata path was given.
        EXPECT_EQ(output.getSize(), iso ? 10 + 1024 : 10);
    }
    // A missing output: the append fails through encoderFailed.
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.outputPath = folder.file("none.mp4").getFullPathName();
    params.playbackMetadataPath = folder.file("meta.bin").getFullPathName();
    // Nothing creates none.mp4, since writeOutput is off. The conversion itself succeeds, and the
    // run fails only at the append after it.
    RecordingEncoder job(params);
    job.isoMedia = true;
    CountingListener listener;
    job.addListener(&listener);
    CapturingLogger log;
    EXPECT_EQ(job.runNow(), Encoder::RunResult::failed);
    EXPECT_EQ(listener.message, "Failed to open mp4 file");
}

TEST(EncoderJob, ProgressRisesThroughTheConvertingStage)
{
    // Twenty blocks, which leaves room for the test to ask for more than ten progress calls.
    SyntheticReader spatial(8, 48000, 20 * 1024, [](int, juce::int64) { return 0.1f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    RecordingEncoder job(params);
    std::vector<double> seen;
    job.setProgressCallback(
        [&](double p, const juce::String& stage)
        {
            EXPECT_EQ(stage, "converting audio");
            seen.push_back(p);
        });
    job.runNow();
    ASSERT_GT(seen.size(), 10u);
    // Equal neighbours are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(EncoderJob, IntermediatesLiveInAPrivateFolderRemovedWithTheJob)
{
    SyntheticReader spatial(8, 48000, 1024, [](int, juce::int64) { return 0.1f; });
    Encoder::InitParams params;
    params.spatial = &spatial;
    // Declared outside the block so that the path is still known after the job is gone.
    juce::File folder;
    {
        // Makes the folder of the job reachable from the test through a member of a derived class.
        struct FolderEncoder : RecordingEncoder
        {
            using RecordingEncoder::RecordingEncoder;
            juce::File folder() { return getJobFolder(); }
        } job(params);
        folder = job.folder();
        EXPECT_TRUE(folder.isDirectory());
        // Asking again gives the same folder, so the steps of a job can find each other's files.
        EXPECT_EQ(folder, job.folder());
        // Puts a file in the folder, so that removing it has to cover its contents too.
        folder.getChildFile("x.wav").replaceWithText("intermediate");
        // The word struct is required, because a function named stat exists as well and would hide
        // the type.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
        // The mask keeps only the permission bits and drops the file type. 0700 gives access to
        // the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // The job was destroyed at the end of the block above, and its folder has to go with it.
    EXPECT_FALSE(folder.exists());
}
} // namespace
