// The encoder's two writers beside the reference encoders of their formats, on the same 10-channel, 48 kHz,
// 16-bit WAV of 60 s in the same run, one core each, reported as times faster than real time:
// - our Opus-in-Ogg writer (read the WAV, encode 20-ms frames at 512 kb/s, complexity 10, VBR, page the
// stream)
//   beside opusenc at the same bit rate, frame size and complexity;
// - the .qln encoder job (read the WAV, the job's block loop, WavPack fast mode) beside `wavpack -f`.
// Each side's start-up (the process's or the job's start, opening the files, the encoder's set-up: the time
// of the same run on a WAV of one frame) is taken off each of its runs. The WAVs are made once into /tmp by
// sox.

#include "BuiltInEncoders.h"
#include "OpusOggAudioFormat.h"
#include "OutputFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace QLN::EncoderApp;

constexpr double kSeconds = 60.0;

std::string folder()
{
    return "/tmp/ombra-bench-encoder-codecs-" + std::to_string(::getuid());
}

bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

bool haveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/** The 10-channel source WAV of the given length in seconds (or of one frame, "1s"); empty (and error set)
    when sox is missing. */
std::string makeWav(const std::string& name, const std::string& length, std::string& error)
{
    const std::string wav = folder() + "/" + name;
    if (exists(wav))
        return wav;
    if (!haveProgram("sox"))
    {
        error = "sox is not installed (scripts/bootstrap.sh bench installs it)";
        return {};
    }
    const std::string command = "mkdir -p " + folder() + " && sox -n -r 48000 -b 16 -c 10 " + wav +
                                " synth " + length +
                                " sine 300 sine 400 sine 500 sine 600 sine 700 sine 800 sine 900 sine 1000 "
                                "pinknoise pinknoise gain -6 2>/dev/null";
    if (std::system(command.c_str()) != 0 || !exists(wav))
        error = "sox could not make the source WAV";
    return error.empty() ? wav : std::string();
}

std::unique_ptr<juce::AudioFormatReader> openWav(const std::string& path)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(juce::File(path).createInputStream().release(), true));
}

/** Wall-clock seconds of encode(wav), or a negative figure when it failed. */
template <typename Encode> double timed(Encode& encode, const std::string& wav)
{
    const auto start = Clock::now();
    if (!encode(wav))
        return -1.0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Runs encode (ours or the peer's command) on the 60-s WAV once per iteration, less its start-up: the best
    of three runs on a WAV of one frame in the same format (the process's or the job's start, opening and
    closing the files, the encoder's set-up), so that both sides are compared at their steady rate. Reports
    the steady rate as x_realtime, and the start-up. */
template <typename Encode> void runEncoder(benchmark::State& state, Encode encode, const char* failure)
{
    std::string error;
    const std::string wav = makeWav("mix10_48k.wav", std::to_string(static_cast<int>(kSeconds)), error);
    const std::string tiny = wav.empty() ? std::string() : makeWav("mix10_48k_one_frame.wav", "1s", error);
    if (wav.empty() || tiny.empty())
        return state.SkipWithError(error.c_str());
    double startup = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const double t = timed(encode, tiny);
        if (t < 0.0)
            return state.SkipWithError(failure);
        startup = std::min(startup, t);
    }
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const double t = timed(encode, wav);
        if (t < 0.0)
            return state.SkipWithError(failure);
        seconds += std::max(t - startup, 1e-9);
        ++runs;
    }
    state.counters["x_realtime"] = kSeconds * runs / seconds;
    state.counters["startup_s"] = startup;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void OpusWriterTenChannels(benchmark::State& state)
{
    const juce::File out(juce::String(folder() + "/ours.opus"));
    runEncoder(
        state,
        [&out](const std::string& wav)
        {
            auto reader = openWav(wav);
            out.deleteFile();
            OpusOggAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(out.createOutputStream().release(), 48000, 10, 32, {}, 0));
            if (reader == nullptr || writer == nullptr)
                return false;
            writer->writeFromAudioReader(*reader, 0, reader->lengthInSamples);
            writer->write(nullptr, 0);
            return true;
        },
        "cannot open the WAV or the writer");
}

void OpusencTenChannels(benchmark::State& state)
{
    if (!haveProgram("opusenc"))
        return state.SkipWithError("opusenc is not installed (opus-tools)");
    runEncoder(
        state,
        [](const std::string& wav)
        {
            return run("opusenc --quiet --bitrate 512 --vbr --framesize 20 --comp 10 " + wav + " " +
                       folder() + "/opusenc.opus");
        },
        "opusenc failed");
}

void QlnWriterTenChannels(benchmark::State& state)
{
    registerBuiltInEncoders();
    runEncoder(
        state,
        [](const std::string& wav)
        {
            auto reader =
                openWav(wav); // channels 0-7 as the 8-channel mix, 8-9 read again as the head-locked pair
            auto pair = openWav(wav);
            Encoder::InitParams params;
            params.spatial = reader.get();
            params.headlocked = pair.get();
            params.outputPath = juce::String(folder() + "/ours.qln");
            std::unique_ptr<Encoder> job(makeOutputFormat(8).create(params));
            return job->runNow() == Encoder::RunResult::finished;
        },
        "the .qln job failed");
}

void WavpackFastTenChannels(benchmark::State& state)
{
    if (!haveProgram("wavpack"))
        return state.SkipWithError("wavpack is not installed");
    runEncoder(
        state,
        [](const std::string& wav)
        { return run("wavpack -q -y -f " + wav + " -o " + folder() + "/wavpack.wv"); },
        "wavpack failed");
}
} // namespace

BENCHMARK(OpusWriterTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpusencTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(QlnWriterTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WavpackFastTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
