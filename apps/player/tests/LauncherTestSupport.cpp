/*
 * Makes the media files that the launcher's tests open. Ordinary clips come from running the
 * ffmpeg program in a child process; Matroska files come from passing a generated clip and
 * synthetic tones through the suite's encoder. The Matroska maker calls the ffmpeg helper for its
 * source video, then gives that path and two in-memory audio readers to an encoder job, which runs
 * to its end before the file is returned. Its failures are recorded as test expectations, so the
 * caller still gets a path after one.
 */
#include "LauncherTestSupport.h"

#include "BuiltInEncoders.h"
#include "Encoder.h"
#include "OutputFormat.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

namespace LauncherTest
{

namespace
{

// Eight channels of quiet tones.
class ToneReader : public juce::AudioFormatReader
{
  public:
    ToneReader(int channels, juce::int64 length) : juce::AudioFormatReader(nullptr, "tones")
    {
        sampleRate = 48000.0;
        bitsPerSample = 32;
        // Float data travels through the int pointers of readSamples, which is why that method
        // casts them.
        usesFloatingPointData = true;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = length;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            // JUCE passes null for a channel the caller does not want.
            if (destChannels[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto n = startSampleInFile + i;
                // Channel c turns 0.05 * (c + 1) radians a sample: at 48 kHz about 382 Hz for
                // channel 0 and 3056 Hz for channel 7. Past the end it is silence.
                out[i] = n < lengthInSamples ? 0.1f * static_cast<float>(std::sin(0.05 * (c + 1) * n)) : 0.0f;
            }
        }
        return true;
    }
};

} // namespace

bool ffmpeg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{"/usr/bin/ffmpeg", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of "all", which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork gives -1, which waitpid would take as "any child", so it is ruled out first. A
    // failed exec arrives here as exit code 127 and so as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

juce::File makeSuiteMatroska(const juce::File& folder, const juce::String& name, bool focusEnabled,
                             double focusSizeDeg, double offFocusLevelDb)
{
    using namespace QLN::EncoderApp;
    registerBuiltInEncoders();
    const juce::File video = folder.getChildFile(name + "-source.mp4");
    EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x64:rate=10", "-t", "1", "-c:v", "mpeg4",
                        video.getFullPathName().toStdString()}));
    // 48000 samples at 48 kHz last one second, like the clip. The job gets only their addresses,
    // so they are declared before it and outlive it.
    ToneReader spatial(8, 48000), headlocked(2, 48000);
    Encoder::InitParams params;
    params.spatial = &spatial;
    params.headlocked = &headlocked;
    params.videoPath = video.getFullPathName();
    params.ffmpegPath = "/usr/bin/ffmpeg";
    params.focusEnabled = focusEnabled;
    params.focusSizeDeg = focusSizeDeg;
    params.offFocusLevelDb = offFocusLevelDb;
    const juce::File asked = folder.getChildFile(name + ".mp4");
    params.outputPath = asked.getFullPathName();
    std::unique_ptr<Encoder> job(makeOutputFormat(10).create(params));
    const auto result = job->runNow();
    EXPECT_EQ(result, Encoder::RunResult::finished) << job->getFailureMessage();
    const juce::File mkv = asked.withFileExtension("mkv");
    EXPECT_TRUE(mkv.existsAsFile());
    return mkv;
}

} // namespace LauncherTest
