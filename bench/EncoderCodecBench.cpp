// The encoder's two writers beside the reference encoders of their formats, on the same 10-channel, 48 kHz,
// 16-bit WAV of 60 s in the same run, one core each, reported as times faster than real time:
// - our Opus-in-Ogg writer (read the WAV, encode 20-ms frames at 512 kb/s, complexity 10, VBR, page the
// stream)
//   beside opusenc at the same bit rate, frame size and complexity;
// - the .qln encoder job (read the WAV, the job's block loop, WavPack fast mode) beside `wavpack -f`.
// The WAV is made once into /tmp by sox.

#include "BuiltInEncoders.h"
#include "OpusOggAudioFormat.h"
#include "OutputFormat.h"

#include <benchmark/benchmark.h>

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

/** The 10-channel source WAV; empty (and error set) when sox is missing. */
std::string sourceWav(std::string& error)
{
    const std::string wav = folder() + "/mix10_48k.wav";
    if (exists(wav))
        return wav;
    if (!haveProgram("sox"))
    {
        error = "sox is not installed (scripts/bootstrap.sh bench installs it)";
        return {};
    }
    const std::string command = "mkdir -p " + folder() + " && sox -n -r 48000 -b 16 -c 10 " + wav +
                                " synth " + std::to_string(static_cast<int>(kSeconds)) +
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

void report(benchmark::State& state, double seconds, int runs)
{
    state.counters["x_realtime"] = kSeconds * runs / seconds;
}

void OpusWriterTenChannels(benchmark::State& state)
{
    std::string error;
    const std::string wav = sourceWav(error);
    if (wav.empty())
        return state.SkipWithError(error.c_str());
    const juce::File out(juce::String(folder() + "/ours.opus"));
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto reader = openWav(wav);
        out.deleteFile();
        OpusOggAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(out.createOutputStream().release(), 48000, 10, 32, {}, 0));
        if (reader == nullptr || writer == nullptr)
            return state.SkipWithError("cannot open the WAV or the writer");
        writer->writeFromAudioReader(*reader, 0, reader->lengthInSamples);
        writer->write(nullptr, 0);
        writer.reset();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    report(state, seconds, runs);
}

void OpusencTenChannels(benchmark::State& state)
{
    std::string error;
    const std::string wav = sourceWav(error);
    if (wav.empty())
        return state.SkipWithError(error.c_str());
    if (!haveProgram("opusenc"))
        return state.SkipWithError("opusenc is not installed (opus-tools)");
    const std::string command = "opusenc --quiet --bitrate 512 --vbr --framesize 20 --comp 10 " + wav + " " +
                                folder() + "/opusenc.opus";
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return state.SkipWithError("opusenc failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    report(state, seconds, runs);
}

void QlnWriterTenChannels(benchmark::State& state)
{
    std::string error;
    const std::string wav = sourceWav(error);
    if (wav.empty())
        return state.SkipWithError(error.c_str());
    registerBuiltInEncoders();
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto reader =
            openWav(wav); // channels 0-7 as the 8-channel mix, 8-9 read again as the head-locked pair
        auto pair = openWav(wav);
        Encoder::InitParams params;
        params.spatial = reader.get();
        params.headlocked = pair.get();
        params.outputPath = juce::String(folder() + "/ours.qln");
        std::unique_ptr<Encoder> job(makeOutputFormat(8).create(params));
        if (job->runNow() != Encoder::RunResult::finished)
            return state.SkipWithError("the .qln job failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    report(state, seconds, runs);
}

void WavpackFastTenChannels(benchmark::State& state)
{
    std::string error;
    const std::string wav = sourceWav(error);
    if (wav.empty())
        return state.SkipWithError(error.c_str());
    if (!haveProgram("wavpack"))
        return state.SkipWithError("wavpack is not installed");
    const std::string command = "wavpack -q -y -f " + wav + " -o " + folder() + "/wavpack.wv";
    double seconds = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return state.SkipWithError("wavpack failed");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    report(state, seconds, runs);
}
} // namespace

BENCHMARK(OpusWriterTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(OpusencTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(QlnWriterTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WavpackFastTenChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
