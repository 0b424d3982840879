// The media server decoding a 3840 x 1920 H.264 file (30 fps, 8 s, key frames every 60 frames, three
// B-frames) into the slots of its shared block, read by a client, beside Debian's ffmpeg decoding the
// same file to BGRA. Both sides count start-up alike: everything up to the first decoded frame (ffmpeg:
// the process, opening the file, the decoder's threads and frame 1; the server: making its block,
// loading FFmpeg, the open (which backs the ring with memory and runs the decoder over the first frames
// once), the seek and frame 1). "fps" is the steady state after it, frames 2 to 240; "fps_with_startup"
// the whole, 240 frames from nothing; "startup_s" the start-up.
// - MediaServerDecode/cold: a new server and block each repetition; frames 2 to 65 (the first lap of the
//   ring, "fps_first64_cold") over frames 66 to 240 ("fps_after64_warm") of the same run is a ratio per
//   repetition, given as its median and spread ("first64_over_rest", "_lowest", "_highest"); so is the
//   first lap's rate over the same frames played again from a seek to frame 0 once the ring has been round
//   ("first64_over_warm_first64"), and ffmpeg's own frames 2 to 65 over its 66 to 240, from its progress
//   reports ("ffmpeg_first64_over_rest");
// - MediaServerBesideFfmpeg: one server whose ring is already touched plays the file from a seek to frame 0
//   to its end, and `ffmpeg -threads 4 -i FILE -vf format=bgra -f null -` decodes it (wall clock; its
//   start-up, the best of three runs that stop after the first frame, taken off each whole run), in turn
//   (which goes first alternates): the ratio of the steady-state frame rates per pair, its median and
//   spread ("ratio", "ratio_lowest", "ratio_highest");
// - MediaServerSeek: from seek() to a client holding the frame, backward and forward jumps of 64
//   frames or more (median and 95th percentile).
// The file is made once into /tmp by ffmpeg in the benchmark's setup.

#include "mediaserver/MediaServerLibrary.h"

#include "PairedRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

double secondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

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
    s.server->seek(0.0f);
    while (newest < kFrames - 1)
    {
        const int result =
            s.client->readNextFrame([&](QLN::VideoFrame& f) { newest = std::max(newest, f.frameIndex); });
        if (newest >= 0 && at.first == 0.0)
            at.first = secondsSince(begin);
        if (newest >= 64 && at.after64 == 0.0)
            at.after64 = secondsSince(begin);
        if (result != 0)
        {
            if (newest >= 0)
                s.server->seek(static_cast<float>(newest / kFps));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    at.last = secondsSince(begin);
    return at;
}

constexpr int kRepetitions = 7;

void reportSpread(benchmark::State& state, const std::string& name, std::vector<double> ratios)
{
    const ombra_bench::PairedRatio r = ombra_bench::spreadOf(std::move(ratios));
    state.counters[name] = r.median;
    state.counters[name + "_lowest"] = r.lowest;
    state.counters[name + "_highest"] = r.highest;
}

/** ffmpeg's own frames 2 to 65 over its frames 66 to 240 in one run, from its progress reports (every
    10 ms: the frames done so far, timed as each report arrives); 0 when ffmpeg failed. */
double ffmpegFirst64OverRest()
{
    const std::string command = "ffmpeg -nostdin -v error -threads 4 -i '" + benchFile() +
                                "' -vf format=bgra -f null - -stats_period 0.01 -progress pipe:1 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0.0;
    std::vector<std::pair<int, double>> reports; // frames done, seconds
    const auto begin = Clock::now();
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (std::strncmp(line, "frame=", 6) == 0)
            reports.emplace_back(std::atoi(line + 6), secondsSince(begin));
    if (pclose(pipe) != 0 || reports.empty() || reports.back().first < kFrames)
        return 0.0;
    const auto reached = [&](int frames) {
        return *std::find_if(reports.begin(), reports.end(),
                             [&](const auto& r) { return r.first >= frames; });
    };
    const auto first = reached(1), lap = reached(65), last = reports.back();
    return ((lap.first - first.first) / (lap.second - first.second)) /
           ((last.first - lap.first) / (last.second - lap.second));
}

void BM_MediaServerDecodeCold(benchmark::State& state)
{
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    double startup = 0.0, open = 0.0, first64 = 0.0, after64 = 0.0, total = 0.0;
    std::vector<double> ratios, againstWarm;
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
        ratios.push_back((64.0 / (at.after64 - at.first)) / ((kFrames - 65) / (at.last - at.after64)));
        state.SetIterationTime(at.last);
        // The same 64 frames once the ring has been round: decoding after a seek starts slower than it goes
        // on (ffmpeg's own first frames do too), so this pair shows what the first lap itself costs.
        const Arrivals again = playThrough(s, Clock::now());
        againstWarm.push_back((again.after64 - again.first) / (at.after64 - at.first));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = (kFrames - 1) * n / (total - startup);
    state.counters["fps_with_startup"] = kFrames * n / total;
    state.counters["startup_s"] = startup / n;
    state.counters["open_s"] = open / n;
    state.counters["fps_first64_cold"] = 64.0 * n / first64;
    state.counters["fps_after64_warm"] = (kFrames - 65) * n / after64;
    reportSpread(state, "first64_over_rest", std::move(ratios));
    reportSpread(state, "first64_over_warm_first64", std::move(againstWarm));

    std::vector<double> peer;
    for (int k = 0; k < kRepetitions; ++k)
        if (const double ratio = ffmpegFirst64OverRest(); ratio > 0.0)
            peer.push_back(ratio);
    if (peer.size() < kRepetitions)
        return state.SkipWithError("ffmpeg failed");
    reportSpread(state, "ffmpeg_first64_over_rest", std::move(peer));
}
BENCHMARK(BM_MediaServerDecodeCold)
    ->Name("MediaServerDecode/cold")
    ->UseManualTime()
    ->Iterations(kRepetitions)
    ->Unit(benchmark::kMillisecond);

void BM_MediaServerBesideFfmpeg(benchmark::State& state)
{
    if (benchFile().empty())
        return state.SkipWithError("ffmpeg could not make the benchmark file");
    Served s(blockName("warm"));
    if (!s.ok())
        return state.SkipWithError("no server");
    playThrough(s, Clock::now()); // touches every slot

    const std::string ffmpeg = "ffmpeg -nostdin -v error -threads 4 -i '" + benchFile() + "'";
    const std::string whole = ffmpeg + " -vf format=bgra -f null - >/dev/null 2>&1";
    // ffmpeg's start-up (the process, opening the file, the decoder's threads) and its first frame, as the
    // server's start-up runs to its first frame: the best of three runs that stop after one frame, taken
    // off each whole run.
    const std::string firstFrame = ffmpeg + " -frames:v 1 -vf format=bgra -f null - >/dev/null 2>&1";
    double peerStartup = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const auto begin = Clock::now();
        if (std::system(firstFrame.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
        peerStartup = std::min(peerStartup, secondsSince(begin));
    }

    double startup = 0.0, total = 0.0, peerTotal = 0.0, peerSteady = 0.0;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        double ours = 0.0, peer = 0.0;
        for (int k = 0; k < 2; ++k)
        {
            if ((k == 0) == (ratios.size() % 2 == 0))
            {
                const Arrivals at = playThrough(s, Clock::now());
                startup += at.first;
                total += at.last;
                ours = (kFrames - 1) / (at.last - at.first);
            }
            else
            {
                const auto begin = Clock::now();
                if (std::system(whole.c_str()) != 0)
                    return state.SkipWithError("ffmpeg failed");
                const double all = secondsSince(begin);
                peerTotal += all;
                peerSteady += std::max(all - peerStartup, 1e-9);
                peer = (kFrames - 1) / std::max(all - peerStartup, 1e-9);
            }
        }
        ratios.push_back(ours / peer);
        state.SetIterationTime((kFrames - 1) / ours + (kFrames - 1) / peer);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = (kFrames - 1) * n / (total - startup);
    state.counters["fps_with_startup"] = kFrames * n / total;
    state.counters["startup_s"] = startup / n;
    state.counters["ffmpeg_fps"] = (kFrames - 1) * n / peerSteady;
    state.counters["ffmpeg_fps_with_startup"] = kFrames * n / peerTotal;
    state.counters["ffmpeg_startup_s"] = peerStartup;
    reportSpread(state, "ratio", std::move(ratios));
}
BENCHMARK(BM_MediaServerBesideFfmpeg)
    ->Name("MediaServerBesideFfmpeg")
    ->UseManualTime()
    ->Iterations(kRepetitions)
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
