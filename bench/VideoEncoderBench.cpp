// The suite's 360 MP4 encode of a 60-s 4K (3840 x 1920) H.264 video with an 8-channel mix and a head-locked
// pair at 48 kHz, through the 360 encoder job as the command line runs it: the block loop writes three WAV
// files, ffmpeg encodes them to AAC and muxes them with the copied video, the MP4Box stand-in stores the
// metadata boxes with the movie box moved first, the injector stores the spherical metadata. Beside it, in
// the same run, ffmpeg alone remuxes the same video with the same audio (the same three WAV files, AAC at the
// same quality) into an MP4 with its movie box first (+faststart). The aim: the job takes at most 1.2 times
// ffmpeg's time. Each side's start-up (processes, probes, opening the files, the encoders' set-up: the best
// of two runs of the same work on inputs of 0.1 s) is taken off each of its runs. The input files are made
// once into /tmp by ffmpeg.

#include "BuiltInEncoders.h"
#include "OutputFormat.h"
#include "ToolProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace QLN::EncoderApp;

const std::string kFolder = "/tmp/ombra-bench-video360";

bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

/** Makes the video, the 8-channel mix (one tone per channel), the head-locked pair and, for ffmpeg alone, the
    mix split into its two 4-channel halves; false (with error set) when ffmpeg fails or is missing. */
bool makeFiles(const std::string& folder, const std::string& seconds, std::string& error)
{
    if (exists(folder + "/video.mp4") && exists(folder + "/hhoa.wav") && exists(folder + "/headlocked.wav") &&
        exists(folder + "/spatA.wav") && exists(folder + "/spatB.wav"))
        return true;
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    {
        error = "ffmpeg is not installed (scripts/bootstrap.sh bench installs it)";
        return false;
    }
    std::string tones;
    for (int i = 0; i < 8; ++i)
        tones += (i ? "|" : "") + std::string("0.2*sin(2*PI*") + std::to_string(300 + 100 * i) + "*t)";
    const std::string f = folder + "/";
    const std::string command =
        "mkdir -p " + folder + " && ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x1920:rate=30 -t " +
        seconds + " " + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + f +
        "video.mp4 && ffmpeg -v error -y -f lavfi -i '" + "aevalsrc=" + tones + ":s=48000:d=" + seconds +
        "' -c:a pcm_s24le " + f +
        "hhoa.wav && ffmpeg -v error -y -f lavfi -i "
        "'aevalsrc=0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1200*t):s=48000:"
        "d=" +
        seconds + "' -c:a pcm_s24le " + f + "headlocked.wav && ffmpeg -v error -y -i " + f +
        "hhoa.wav -filter_complex "
        "'asplit=2[s0][s1];[s0]pan=4c|c0=c0|c1=c1|c2=c2|c3=c3[a];[s1]pan=4c|c0=c4|c1=c5|c2=c6|c3=c7[b]' "
        "-map '[a]' -c:a pcm_s24le " +
        f + "spatA.wav -map '[b]' -c:a pcm_s24le " + f + "spatB.wav";
    if (std::system(command.c_str()) != 0)
    {
        error = "making the benchmark's files failed";
        return false;
    }
    return true;
}

/** The 60-s inputs and the 0.1-s inputs of the start-up runs. */
bool makeBothSets(std::string& error)
{
    return makeFiles(kFolder, "60", error) && makeFiles(kFolder + "/startup", "0.1", error);
}

/** Runs work(folder) on the start-up inputs twice, then once per iteration on the 60-s inputs, and sets
    each iteration's time less the shorter start-up run. work returns an error message, empty when it ran. */
template <typename Work> void runLessStartup(benchmark::State& state, Work work)
{
    double startup = 1e9;
    for (int k = 0; k < 2; ++k)
    {
        const auto start = Clock::now();
        const std::string error = work(kFolder + "/startup");
        if (!error.empty())
            return state.SkipWithError(("start-up run: " + error).c_str());
        startup = std::min(startup, std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const std::string error = work(kFolder);
        if (!error.empty())
            return state.SkipWithError(error.c_str());
        state.SetIterationTime(
            std::max(std::chrono::duration<double>(Clock::now() - start).count() - startup, 1e-9));
    }
    state.counters["startup_s"] = startup;
}

struct QuietLogger : juce::Logger
{
    void logMessage(const juce::String&) override {}
};

void VideoEncoder360(benchmark::State& state)
{
    std::string error;
    if (!makeBothSets(error))
        return state.SkipWithError(error.c_str());
    const juce::File tools(OMBRA_ENCODER_TOOLS_FOLDER);
    registerBuiltInEncoders();
    QuietLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);
    runLessStartup(state,
                   [&tools](const std::string& folder) -> std::string
                   {
                       juce::WavAudioFormat wav;
                       std::unique_ptr<juce::AudioFormatReader> spatial(wav.createReaderFor(
                           new juce::FileInputStream(juce::File(folder + "/hhoa.wav")), true));
                       std::unique_ptr<juce::AudioFormatReader> headlocked(wav.createReaderFor(
                           new juce::FileInputStream(juce::File(folder + "/headlocked.wav")), true));
                       Encoder::InitParams params;
                       params.spatial = spatial.get();
                       params.headlocked = headlocked.get();
                       params.outputPath = folder + "/suite.mp4";
                       params.spatialFormat = 1;
                       params.videoPath = folder + "/video.mp4";
                       params.ffmpegPath = resolveToolPath("ffmpeg");
                       params.mp4boxPath = tools.getChildFile("MP4Box").getFullPathName();
                       // Debian's interpreter, as the command line finds it on a Debian machine (a version
                       // manager's shim on PATH would add its own start-up to each of the injector's three
                       // runs).
                       params.pythonPath = juce::File("/usr/bin/python3").existsAsFile()
                                               ? juce::String("/usr/bin/python3")
                                               : resolveToolPath("python3");
                       params.spatialMediaPath =
                           tools.getChildFile("Data/spatial-media-2.0/spatialmedia").getFullPathName();
                       // The job as the command line makes it: its construction runs the tools' version
                       // probes.
                       std::unique_ptr<Encoder> job(makeOutputFormat(1).create(params));
                       if (job->runNow() != Encoder::RunResult::finished)
                           return ("the encode failed: " + job->getFailureMessage()).toStdString();
                       job.reset(); // its intermediate files go with it
                       juce::File(folder + "/suite.mp4").deleteFile();
                       return {};
                   });
    juce::Logger::setCurrentLogger(nullptr);
}
BENCHMARK(VideoEncoder360)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

void FfmpegRemux360(benchmark::State& state)
{
    std::string error;
    if (!makeBothSets(error))
        return state.SkipWithError(error.c_str());
    runLessStartup(state,
                   [](const std::string& folder) -> std::string
                   {
                       const std::string f = folder + "/";
                       const std::string command =
                           "ffmpeg -v error -nostats -y -f mp4 -i " + f + "video.mp4 -f wav -i " + f +
                           "spatA.wav -f wav -i " + f + "spatB.wav -f wav -i " + f +
                           "headlocked.wav -map 0:V:0 -map 1 -map 2 -map 3 -shortest -c:v copy -c:a aac "
                           "-q:a 2 -movflags +faststart -f mp4 " +
                           f + "ffmpeg.mp4";
                       const bool ok = std::system(command.c_str()) == 0;
                       std::remove((f + "ffmpeg.mp4").c_str());
                       return ok ? std::string() : std::string("ffmpeg failed");
                   });
}
BENCHMARK(FfmpegRemux360)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

} // namespace
