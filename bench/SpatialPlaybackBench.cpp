// The whole playback path of a 10-channel .qln file (8-channel hybrid mix plus head-locked pair) at
// 48 kHz in blocks of 1024: decoded on the engine's decoder thread, turned with the listener and
// rendered binaurally on the audio thread, as CPU time per second of audio (both threads); and the
// audio thread's time per block with 8 such files at once, against the block's budget.
//
// Beside it, in the same run and on the same samples, the peer pipeline: wvunpack decodes the WavPack
// stream the .qln file carries, and libspatialaudio turns (CAmbisonicProcessor, with its shelf filters as it
// ships and, as our path does, without them) and binauralizes (CAmbisonicBinauralizer, third order, MIT
// KEMAR) the mix, which our converter first brings from the hybrid format (which the peer does not read) to
// third-order ambiX.
//
// The assets are made once in $TMPDIR/ombra-spatial-bench by sox and wavpack.

#include "engine/AudioEngine.h"
#include "engine/SpatDecoderFile.h"
#include "renderer/AmbiConverter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef OMBRA_HAVE_SPATIALAUDIO
#include "SpatialAudioRotator.h"
#endif

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 1024;
constexpr int kSeconds = 10;
constexpr int kFrames = static_cast<int>(kRate) * kSeconds;
constexpr int kBlocks = kFrames / kBlock;

double clockSeconds(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double childrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return s(u.ru_utime) + s(u.ru_stime);
}

bool run(const std::string& line)
{
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}

struct Assets
{
    std::string folder, wav, wv, qln, raw;
    bool ok = false;
};

/** A 10 s, 10-channel, 16-bit mix (noise and tones), its WavPack stream, the .qln file around it and
    sox's float decode of the samples. */
const Assets& assets()
{
    static const Assets made = []
    {
        Assets a;
        const char* tmp = std::getenv("TMPDIR");
        a.folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ombra-spatial-bench";
        a.wav = a.folder + "/mix.wav";
        a.wv = a.folder + "/mix.wv";
        a.qln = a.folder + "/mix.qln";
        a.raw = a.folder + "/mix.f32";
        if (!run("mkdir -p '" + a.folder + "'") ||
            !run("sox -D -R -n -r 48000 -c 10 -b 16 -e signed-integer -t wavpcm '" + a.wav + "' synth " +
                 std::to_string(kSeconds) +
                 " whitenoise sine 300 sine 500 pinknoise sine 700 sine 900 brownnoise sine 1100 sine 440 "
                 "sine 660 "
                 "vol 0.4") ||
            !run("wavpack -q -f -y '" + a.wav + "' -o '" + a.wv + "'") ||
            !run("sox '" + a.wav + "' -t f32 '" + a.raw + "'"))
            return a;
        std::ifstream in(a.wv, std::ios::binary);
        std::vector<char> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<char> header(42, 0);
        const char fields[] = {'q', 'l', 'w', 'p', 10, 0, 8, 0, 2, 0};
        std::copy(std::begin(fields), std::end(fields), header.begin());
        std::ofstream out(a.qln, std::ios::binary);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        a.ok = static_cast<bool>(out);
        return a;
    }();
    return made;
}

struct EventCounts
{
    std::atomic<int> buffered{0};
    std::atomic<int> starved{0};
    static void record(int event, void* user)
    {
        auto* c = static_cast<EventCounts*>(user);
        if (event == 2)
            c->buffered.fetch_add(1);
        if (event == 1)
            c->starved.fetch_add(1);
    }
};

/** numFiles copies of the .qln file playing at once through one engine with a decoder thread; blocks
    are pulled faster than real time while the listener turns. Blocks in which a file starved (its
    decoder fell behind) are counted: they make the figures look cheaper than they are. */
void BM_SpatialPlaybackQln(benchmark::State& state)
{
    const int numFiles = static_cast<int>(state.range(0));
    // Faster than real time, but slow enough that the decoder thread keeps ahead on a busy machine
    // (a queue of 4096 frames holds two to four blocks).
    const double speed = numFiles > 1 ? 2.0 : 4.0;
    const Assets& a = assets();
    if (!a.ok)
    {
        state.SkipWithError("assets not made (sox and wavpack needed)");
        return;
    }
    AudioEngineSettings settings;
    settings.sampleRate = kRate;
    settings.bufferSize = kBlock;
    settings.deviceType = 2;
    settings.numSpatDecoderFiles = numFiles;
    settings.queueCapacity = 4096;
    settings.useDecoderThread = true;
    settings.renderMode = 1;
    std::vector<double> blockSeconds(kBlocks);
    double cpuPerAudioSecond = 0.0;
    EventCounts events;
    for (auto _ : state)
    {
        QLN::AudioEngine* engine = nullptr;
        if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
        {
            state.SkipWithError("engine not created");
            return;
        }
        std::vector<QLN::SpatDecoderFile*> files(static_cast<std::size_t>(numFiles), nullptr);
        for (auto& f : files)
        {
            engine->createSpatDecoderFile(&f, 0);
            f->setEventCallback(&EventCounts::record, &events);
            f->open(a.qln.c_str(), 0);
        }
        while (events.buffered.load() < numFiles)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto* f : files)
            f->play();
        std::vector<float> out(2 * kBlock);
        const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(kBlock / kRate / speed);
        for (int b = 0; b < kBlocks; ++b)
        {
            engine->setListenerRotation(0.35f * b, 10.0f, 0.0f);
            const double t0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            engine->getAudioMix(out.data(), 2 * kBlock, 2);
            blockSeconds[static_cast<std::size_t>(b)] = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * (b + 1)));
        }
        cpuPerAudioSecond = (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / (kBlocks * kBlock / kRate);
        for (auto*& f : files)
            engine->destroySpatDecoderFile(f);
        QLN_DestroyAudioEngine(&engine);
    }
    std::sort(blockSeconds.begin(), blockSeconds.end());
    const double budget = kBlock / kRate;
    state.counters["cpu_per_audio_s"] = cpuPerAudioSecond;
    state.counters["cpu_per_audio_s_per_file"] = cpuPerAudioSecond / numFiles;
    state.counters["p50_of_budget"] = blockSeconds[kBlocks / 2] / budget;
    state.counters["p99_of_budget"] = blockSeconds[kBlocks * 99 / 100] / budget;
    state.counters["max_of_budget"] = blockSeconds.back() / budget;
    state.counters["starved_blocks"] = events.starved.load();
}

#ifdef OMBRA_HAVE_SPATIALAUDIO
/** wvunpack decodes the WavPack stream (its CPU time as a child process), then libspatialaudio turns
    and binauralizes the same samples block by block on this thread. */
void BM_SpatialPlaybackPeer(benchmark::State& state)
{
    const Assets& a = assets();
    if (!a.ok)
    {
        state.SkipWithError("assets not made (sox and wavpack needed)");
        return;
    }
    std::ifstream in(a.raw, std::ios::binary);
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * 10);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    QLN::CoreError err = QLN::CoreError::NoError;
    auto converter = QLN::CreateAmbiConverterUPtr(err, QLN::AmbisonicsFormat::Hybrid8,
                                                  QLN::AmbisonicsFormat::AmbixThirdOrder, false);
    ombra_bench::SpatialAudioRotator processor;
    CAmbisonicBinauralizer binauralizer;
    unsigned taps = 0;
    if (!converter || !processor.configure(3, kBlock, state.range(0) != 0) ||
        !binauralizer.Configure(3, true, static_cast<unsigned>(kRate), kBlock, taps,
                                "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"))
    {
        state.SkipWithError("peer not configured");
        return;
    }
    CBFormat field;
    field.Configure(3, true, kBlock);
    QLN::AudioBuffer<float> hybrid(kBlock, 10), thirdOrder(kBlock, 16);
    std::vector<float> left(kBlock), right(kBlock);
    float* ears[2] = {left.data(), right.data()};
    // wvunpack's start-up (the process, the file's header, its output file): the CPU time of the least of
    // three runs stopped after the first sample, taken off its decode. Our decoder runs in the engine, which
    // is made before the timing starts.
    double startupSeconds = 1e9;
    for (int k = 0; k < 3; ++k)
    {
        const double child0 = childrenCpuSeconds();
        if (!run("wvunpack -q -y --until=1 '" + a.wv + "' -o '" + a.folder + "/peer.wav'"))
        {
            state.SkipWithError("wvunpack failed");
            return;
        }
        startupSeconds = std::min(startupSeconds, childrenCpuSeconds() - child0);
    }
    double decodeSeconds = 0.0, renderSeconds = 0.0;
    for (auto _ : state)
    {
        const double child0 = childrenCpuSeconds();
        if (!run("wvunpack -q -y '" + a.wv + "' -o '" + a.folder + "/peer.wav'"))
        {
            state.SkipWithError("wvunpack failed");
            return;
        }
        decodeSeconds = std::max(childrenCpuSeconds() - child0 - startupSeconds, 0.0);
        const double t0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
                for (int c = 0; c < 10; ++c)
                    hybrid.channels[c][i] = samples[(static_cast<std::size_t>(b) * kBlock + i) * 10 + c];
            converter->process(hybrid, thirdOrder, kBlock);
            for (unsigned c = 0; c < 16; ++c)
                field.InsertStream(thirdOrder.channels[c], c, kBlock);
            processor.SetOrientation(Orientation(0.35f * b * 0.017453292f, 10.0f * 0.017453292f, 0.0f));
            processor.Refresh();
            processor.Process(&field, kBlock);
            binauralizer.Process(&field, ears);
            for (int i = 0; i < kBlock; ++i)
            {
                left[static_cast<std::size_t>(i)] += hybrid.channels[8][i];
                right[static_cast<std::size_t>(i)] += hybrid.channels[9][i];
            }
            benchmark::DoNotOptimize(left.data());
        }
        renderSeconds = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    const double audioSeconds = kBlocks * kBlock / kRate;
    state.counters["cpu_per_audio_s"] = (decodeSeconds + renderSeconds) / audioSeconds;
    state.counters["decode_cpu_per_audio_s"] = decodeSeconds / audioSeconds;
    state.counters["render_cpu_per_audio_s"] = renderSeconds / audioSeconds;
    state.counters["decode_startup_cpu_s"] = startupSeconds;
}
#endif

} // namespace

BENCHMARK(BM_SpatialPlaybackQln)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("files")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#ifdef OMBRA_HAVE_SPATIALAUDIO
BENCHMARK(BM_SpatialPlaybackPeer)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("shelf")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif
