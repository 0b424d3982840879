// The media server decoding a 3840 x 1920 H.264 file (30 fps, 8 s, key frames every 60 frames, three
// B-frames) into the slots of its shared block, read by a client, beside Debian's ffmpeg decoding the
// same file to BGRA. Both sides count start-up alike: everything up to the first decoded frame (ffmpeg:
// the process, opening the file, the decoder's threads and frame 1; the server: making its block,
// loading FFmpeg, the open (which backs the ring with memory and runs the decoder over the first frames
// once), the seek and frame 1). "fps" is the steady state after it, frames 2 to 240; "fps_with_startup"
// the whole, 240 frames from nothing; "startup_s" the start-up.
// - MediaServerDecode/cold: a new server and block each iteration; also frames 2 to 65
//   ("fps_first64_cold", the first lap of the ring) and 66 to 240 ("fps_after64_warm") on their own;
// - MediaServerDecode/warm: one server whose ring is already touched, from a seek to frame 0 (its
//   start-up) to the end of the file each iteration;
// - FfmpegDecodeToBgra: `ffmpeg -threads 4 -i FILE -vf format=bgra -f null -`, wall clock; its start-up is
//   the best of three runs that stop after the first frame, taken off each whole run;
// - MediaServerSeek: from seek() to a client holding the frame, backward and forward jumps of 64
//   frames or more (median and 95th percentile).
// The file is made once into /tmp by ffmpeg in the benchmark's setup.

#include "mediaserver/MediaServerLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 240;
constexpr double kFps = 30.0;

const std::string& benchFile()
{
    static const std::string path = []
    {
        const std::string file = "/tmp/ombra-bench-media/h264_3840x1920_g60.mp4";
        struct stat st
        {
        };
        if (stat(file.c_str(), &st) != 0)
        {
            std::system("mkdir -p /tmp/ombra-bench-media");
            const std::string temporary = file + ".tmp.mp4";
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x1920:rate=30 -t 8 -c:v libx264 "
                "-preset veryfast -crf 20 -g 60 -keyint_min 60 -sc_threshold 0 -bf 3 -pix_fmt yuv420p '" +
                temporary + "'";
            if (std::system(command.c_str()) != 0 || std::rename(temporary.c_str(), file.c_str()) != 0)
                return std::string();
        }
        return file;
    }();
    return path;
}

std::string blockName(const char* tag)
{
    static int counter = 0;
    return std::string("OmbraBench-") + tag + "-" + std::to_string(getpid()) + "-" +
           std::to_string(counter++);
}

struct Served
{
    std::unique_ptr<QLN::IServer> server;
    std::unique_ptr<QLN::IClient> client;

    /** From the open call until the file is open (state 0). */
    double openSeconds = 0.0;

    explicit Served(const std::string& name)
        : server(QLN::getServer(name.c_str())), client(server ? QLN::getClient(name.c_str()) : nullptr)
    {
        if (!client)
            return;
        const auto begin = Clock::now();
        server->open(benchFile().c_str(), 0);
        while (server->getState() == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        openSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    bool ok() const { return client && server->getState() == 0; }
};

/** When frames arrived while playing through, in seconds from the start of the play. */
struct Arrivals
{
    double first = 0.0;   // frame 1
    double after64 = 0.0; // frame 65
    double last = 0.0;    // frame 240
};

/** Plays the file through the server from frame 0 as fast as it decodes: the client reads every
    frame, and each time it finds nothing new the request moves up to the newest frame, which keeps
    the decode worker 64 frames ahead. */
Arrivals playThrough(Served& s, Clock::time_point begin)
{
    Arrivals at;
    std::int64_t newest = -1;
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
    s.server->seek(0.0f);
    while (newest < kFrames - 1)
    {
        const int result =
            s.client->readNextFrame([&](QLN::VideoFrame& f) { newest = std::max(newest, f.frameIndex); });
        if (newest >= 0 && at.first == 0.0)
            at.first = seconds();
        if (newest >= 64 && at.after64 == 0.0)
            at.after64 = seconds();
        if (result != 0)
        {
            if (newest >= 0)
                s.server->seek(static_cast<float>(newest / kFps));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    at.last = seconds();
    return at;
}

/** The server's counters over all iterations: "fps" the steady state after the start-up (frames 2 to the
    last), "fps_with_startup" the whole, "startup_s" the start-up per run. */
void reportStartupAndSteadyState(benchmark::State& state, double startup, double total)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = (kFrames - 1) * n / (total - startup);
    state.counters["fps_with_startup"] = kFrames * n / total;
    state.counters["startup_s"] = startup / n;
}

void BM_MediaServerDecodeCold(benchmark::State& state)
{
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    double startup = 0.0, open = 0.0, first64 = 0.0, after64 = 0.0, total = 0.0;
    for (auto _ : state)
    {
        const auto begin = Clock::now();
        Served s(blockName("cold"));
        if (!s.ok())
            return state.SkipWithError("no server");
        open += s.openSeconds;
        const Arrivals at = playThrough(s, begin);
        startup += at.first;
        first64 += at.after64 - at.first;
        after64 += at.last - at.after64;
        total += at.last;
        state.SetIterationTime(at.last);
    }
    const double n = static_cast<double>(state.iterations());
    reportStartupAndSteadyState(state, startup, total);
    state.counters["open_s"] = open / n;
    state.counters["fps_first64_cold"] = 64.0 * n / first64;
    state.counters["fps_after64_warm"] = (kFrames - 65) * n / after64;
}
BENCHMARK(BM_MediaServerDecodeCold)
    ->Name("MediaServerDecode/cold")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_MediaServerDecodeWarm(benchmark::State& state)
{
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    Served s(blockName("warm"));
    if (!s.ok())
        return state.SkipWithError("no server");
    playThrough(s, Clock::now()); // touches every slot
    double startup = 0.0, total = 0.0;
    for (auto _ : state)
    {
        const Arrivals at = playThrough(s, Clock::now());
        startup += at.first;
        total += at.last;
        state.SetIterationTime(at.last);
    }
    reportStartupAndSteadyState(state, startup, total);
}
BENCHMARK(BM_MediaServerDecodeWarm)
    ->Name("MediaServerDecode/warm")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_FfmpegDecodeToBgra(benchmark::State& state)
{
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    const std::string command = "ffmpeg -nostdin -v error -threads 4 -i '" + benchFile() +
                                "' -vf format=bgra -f null - >/dev/null 2>&1";
    // ffmpeg's start-up (the process, opening the file, the decoder's threads) and its first frame, as the
    // server's start-up runs to its first frame: the best of three runs that stop after one frame, taken
    // off each whole run.
    const std::string firstFrame = "ffmpeg -nostdin -v error -threads 4 -i '" + benchFile() +
                                   "' -frames:v 1 -vf format=bgra -f null - >/dev/null 2>&1";
    double startup = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const auto begin = Clock::now();
        if (std::system(firstFrame.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
        startup = std::min(startup, std::chrono::duration<double>(Clock::now() - begin).count());
    }
    double total = 0.0, steady = 0.0;
    for (auto _ : state)
    {
        const auto begin = Clock::now();
        if (std::system(command.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
        const double all = std::chrono::duration<double>(Clock::now() - begin).count();
        total += all;
        steady += std::max(all - startup, 1e-9);
        state.SetIterationTime(all);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps_with_startup"] = kFrames * n / total;
    state.counters["fps"] = (kFrames - 1) * n / steady; // steady state: frames 2 to 240
    state.counters["startup_s"] = startup;
}
BENCHMARK(BM_FfmpegDecodeToBgra)
    ->Name("FfmpegDecodeToBgra")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

/** Seconds from seek() until the client has read the slot holding the frame. */
double seekLatency(Served& s, std::int64_t frame)
{
    const auto begin = Clock::now();
    s.server->seek(static_cast<float>(frame / kFps));
    bool found = false;
    while (!found)
    {
        if (s.client->readNextFrame([&](QLN::VideoFrame& f) { found = f.frameIndex == frame; }) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

void BM_MediaServerSeek(benchmark::State& state)
{
    const bool backward = state.range(0) == 0;
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    Served s(blockName("seek"));
    if (!s.ok())
        return state.SkipWithError("no server");
    playThrough(s, Clock::now());
    std::mt19937 random(7);
    std::vector<double> samples;
    for (auto _ : state)
    {
        // Backward: from late in the file to 64..150 frames earlier; forward: 64..150 frames later.
        const std::int64_t from = backward ? 160 + random() % 70 : random() % 20;
        const std::int64_t jump = 64 + random() % 87;
        seekLatency(s, from);
        const double t =
            seekLatency(s, backward ? from - jump : std::min<std::int64_t>(from + jump, kFrames - 2));
        samples.push_back(t);
        state.SetIterationTime(t);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = 1000.0 * samples[samples.size() / 2];
    state.counters["p95_ms"] = 1000.0 * samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}
BENCHMARK(BM_MediaServerSeek)
    ->Name("MediaServerSeek/backward")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaServerSeek)
    ->Name("MediaServerSeek/forward")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
