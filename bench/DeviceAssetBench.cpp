// The audio device's path against the offline one, and the asset manager's operations.
//
// DevicePath/<renderMode>/<device>: engine frames rendered per second at 48 kHz, 1024-frame blocks:
// device 0 pulls blocks with getAudioMix on this thread, device 1 renders through PortAudio's callback
// into an ALSA null PCM at 48 kHz (not paced: it takes audio as fast as it comes), device 2 into a
// null PCM that runs at 44.1 kHz only, so that the converter and FIFO work. The ratio of 1 or 2 over
// 0 is the device path's cost. The PCMs come from an .asoundrc in a temporary HOME.
//
// AssetCycle/<mode>/threads:N: load, make a stream, read 4 KiB, destroy it and unload, each thread on
// its own 64 KiB file, in mode 0 (file window) or 1 (bytes in memory).

#include "engine/AudioAssetManager.h"
#include "engine/AudioEngine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 1024;

/** A folder under $TMPDIR (or /tmp) for the run, with the test PCMs' .asoundrc and the asset files.
    HOME points at it from the first device benchmark on (the sound library reads its configuration
    there); the library never starts a JACK server. */
const std::string& benchFolder()
{
    static const std::string folder = []
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return std::string();
        if (std::FILE* f = std::fopen((pattern + "/.asoundrc").c_str(), "w"))
        {
            std::fputs(
                "pcm.qlnnull { type null }\n"
                "pcm.only44 { type plug; slave { pcm \"qlnnull\"; rate 44100 } rate_converter \"none\" }\n",
                f);
            std::fclose(f);
        }
        return pattern;
    }();
    return folder;
}

struct EngineCloser
{
    void operator()(QLN::AudioEngine* e) const { QLN_DestroyAudioEngine(&e); }
};

std::unique_ptr<QLN::AudioEngine, EngineCloser> makeEngine(int renderMode, const char* device)
{
    AudioEngineSettings settings;
    settings.sampleRate = kRate;
    settings.bufferSize = kBlock;
    settings.renderMode = renderMode;
    settings.deviceType = device != nullptr ? 1 : 2;
    settings.deviceName = device;
    QLN::AudioEngine* engine = nullptr;
    if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
        return nullptr;
    // A tone keeps the binaural path busy in ambisonic rendering, as in playback.
    engine->setTestTone(true, 440.0f, 0.25f);
    return std::unique_ptr<QLN::AudioEngine, EngineCloser>(engine);
}

struct FrameCounter
{
    std::atomic<long long> frames{0};
    static void callback(float*, int, int numFrames, void* user)
    {
        static_cast<FrameCounter*>(user)->frames.fetch_add(numFrames, std::memory_order_relaxed);
    }
};

void DevicePath(benchmark::State& state)
{
    const int renderMode = static_cast<int>(state.range(0));
    const int device = static_cast<int>(state.range(1));
    if (device != 0)
    {
        setenv("HOME", benchFolder().c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    auto engine = makeEngine(renderMode, device == 0 ? nullptr : device == 1 ? "qlnnull" : "only44");
    if (!engine)
    {
        state.SkipWithError("engine not created");
        return;
    }
    FrameCounter counter;
    engine->setInterleavedMixCallback(&FrameCounter::callback, &counter);
    std::vector<float> out(2 * static_cast<std::size_t>(engine->getBufferSize()));
    constexpr long long kFrames = 2000LL * kBlock;
    long long total = 0;
    for (auto _ : state)
    {
        counter.frames.store(0);
        if (device == 0)
        {
            while (counter.frames.load(std::memory_order_relaxed) < kFrames)
                engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2);
        }
        else
        {
            engine->start();
            while (counter.frames.load(std::memory_order_relaxed) < kFrames)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            engine->suspend();
        }
        total += counter.frames.load();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(DevicePath)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"renderMode", "device"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void AssetCycle(benchmark::State& state)
{
    static QLN::AudioAssetManager* manager = []
    {
        QLN::AudioAssetManager* made = nullptr;
        QLN_CreateAudioAssetManager(&made);
        return made; // lives for the run: threads of every benchmark share it
    }();
    const std::string file = benchFolder() + "/asset" + std::to_string(state.thread_index()) + ".bin";
    {
        std::vector<char> bytes(64 * 1024, 7);
        if (std::FILE* f = std::fopen(file.c_str(), "wb"))
        {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    const int mode = static_cast<int>(state.range(0));
    std::vector<char> buffer(4096);
    long long failures = 0;
    for (auto _ : state)
    {
        QLN::AssetHandle handle;
        if (manager->loadAudio(&handle, file.c_str(), QLN::AssetDescriptor{}, mode) !=
            QLN::EngineError::Success)
        {
            ++failures;
            continue;
        }
        std::unique_ptr<QLN::IOStream> stream(manager->createStream(handle));
        if (stream)
            benchmark::DoNotOptimize(stream->read(buffer.data(), buffer.size()));
        stream.reset();
        manager->unloadAudio(handle);
    }
    state.counters["ops_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(AssetCycle)->Arg(0)->Arg(1)->ArgName("mode")->Threads(1)->Threads(8)->UseRealTime();

} // namespace
