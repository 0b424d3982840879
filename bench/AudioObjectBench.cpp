// Audio objects per core: the largest number of playing objects whose block, rendered offline to
// binaural stereo at 48 kHz and 1024 frames, stays at the 99th percentile under half of the block's
// duration (the rest is left to the device thread). Mono generator callbacks, stereo generator callbacks,
// and mono assets played at rate 1.37 (decoded on the audio thread, through the converter). Beside them,
// OpenAL Soft renders the same number of mono sources to binaural stereo (HRTF on) through its loopback
// device, searched the same way.

#include "../engine/tests/sources/AudioObjectPcmBlob.h"
#include "dsp/AudioBuffer.h"
#include "engine/AudioEngine.h"
#include "engine/AudioObject.h"
#include "renderer/Spatialiser.h"
#include "streams/MemStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "ObjectRenders.h"
#include "OpenAlLoopback.h"

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 1024;
constexpr int kWarmBlocks = 20;
constexpr int kMeasuredBlocks = 400;
constexpr double kShareOfBudget = 0.5;

using ombra_bench::PairedRatio;
using ombra_bench::reportPaired;
using ombra_bench::threadSeconds;

/** The 99th percentile of a block's thread CPU time over the budget, for a render step. */
double p99OfBudget(const std::function<void()>& renderBlock)
{
    for (int b = 0; b < kWarmBlocks; ++b)
        renderBlock();
    std::vector<double> seconds(kMeasuredBlocks);
    for (auto& s : seconds)
    {
        const double t0 = threadSeconds();
        renderBlock();
        s = threadSeconds() - t0;
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[kMeasuredBlocks * 99 / 100] / (kBlock / static_cast<double>(kRate));
}

/** The largest n for which measure(n) stays under the share of the budget: doubling, then bisection.
    Reports the figure at that n. */
int largestWithinBudget(const std::function<double(int)>& measure, double& atLargest)
{
    int good = 0, bad = 0;
    atLargest = 0.0;
    for (int n = 8;; n *= 2)
    {
        const double p = measure(n);
        if (p < kShareOfBudget)
        {
            good = n;
            atLargest = p;
            if (n >= 4096)
                return good;
        }
        else
        {
            bad = n;
            break;
        }
    }
    while (bad - good > std::max(2, good / 32))
    {
        const int mid = (good + bad) / 2;
        const double p = measure(mid);
        if (p < kShareOfBudget)
        {
            good = mid;
            atLargest = p;
        }
        else
        {
            bad = mid;
        }
    }
    return good;
}

int monoNoise(float* samples, int numSamples, std::uint64_t numChannels, void* user)
{
    auto* state = static_cast<std::uint32_t*>(user);
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples) * numChannels; ++i)
    {
        *state = *state * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(*state >> 8) / 16777216.0f - 0.5f;
    }
    return 0;
}

enum class Kind
{
    MonoCallback,
    StereoCallback,
    MonoAssetAtRate,
};

/** Two seconds of mono noise as a "pcm" blob. */
const std::vector<char>& noiseBlob()
{
    static const std::vector<char> blob = []
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> samples(96000);
        for (float& s : samples)
            s = d(rng);
        return objecttest::pcmBlob(samples, 1, kRate);
    }();
    return blob;
}

/** An offline engine with n playing objects of a kind spread around the listener, rendering binaural
    stereo a block at a time. */
class OurObjects
{
  public:
    OurObjects(Kind kind, int n) : states(static_cast<std::size_t>(n)), out(2 * kBlock)
    {
        AudioEngineSettings settings = ombra_bench::binauralSettings(kRate, kBlock, n);
        if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
        {
            engine = nullptr;
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            QLN::AudioObject* o = nullptr;
            if (engine->createAudioObject(&o, 1) != QLN::EngineError::Success)
                break;
            states[static_cast<std::size_t>(i)] = 17u + static_cast<std::uint32_t>(i);
            switch (kind)
            {
            case Kind::MonoCallback:
                o->setAudioCallback(&monoNoise, 1, &states[static_cast<std::size_t>(i)]);
                break;
            case Kind::StereoCallback:
                o->setAudioCallback(&monoNoise, 2, &states[static_cast<std::size_t>(i)]);
                break;
            case Kind::MonoAssetAtRate:
                o->open(new QLN::MemStream(noiseBlob().data(), 0, noiseBlob().size()), true);
                o->setLooping(true);
                o->setPlaybackRate(1.37f);
                break;
            }
            const double az = 2.0 * 3.14159265358979 * i / n;
            const float el = 0.3f * static_cast<float>(std::sin(3.0 * az));
            o->setPosition(
                {2.0f * static_cast<float>(std::sin(az)), el, 2.0f * static_cast<float>(std::cos(az))});
            o->play();
        }
    }
    ~OurObjects()
    {
        if (engine != nullptr)
            QLN_DestroyAudioEngine(&engine);
    }
    OurObjects(const OurObjects&) = delete;
    OurObjects& operator=(const OurObjects&) = delete;

    bool ok() const { return engine != nullptr; }
    void render() { engine->getAudioMix(out.data(), 2 * kBlock, 2); }

  private:
    QLN::AudioEngine* engine = nullptr;
    std::vector<std::uint32_t> states;
    std::vector<float> out;
};

double ourObjects(Kind kind, int n)
{
    OurObjects scene(kind, n);
    return scene.ok() ? p99OfBudget([&] { scene.render(); }) : 1e9;
}

void objectsPerCore(benchmark::State& state, Kind kind)
{
    for (auto _ : state)
    {
        double p = 0.0;
        const int n = largestWithinBudget([kind](int count) { return ourObjects(kind, count); }, p);
        state.counters["objects_per_core"] = n;
        state.counters["p99_of_budget"] = p;
    }
}

/** CPU time per block of n playing mono-callback objects rendered to binaural stereo (median and mean over
    kMeasuredBlocks blocks), for before-and-after comparisons of two builds run in turn. */
void objectsPerBlock(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        AudioEngineSettings settings = ombra_bench::binauralSettings(kRate, kBlock, n);
        QLN::AudioEngine* engine = nullptr;
        if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
        {
            state.SkipWithError("no engine");
            return;
        }
        std::vector<std::uint32_t> states(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            QLN::AudioObject* o = nullptr;
            if (engine->createAudioObject(&o, 1) != QLN::EngineError::Success)
                break;
            states[static_cast<std::size_t>(i)] = 17u + static_cast<std::uint32_t>(i);
            o->setAudioCallback(&monoNoise, 1, &states[static_cast<std::size_t>(i)]);
            const double az = 2.0 * 3.14159265358979 * i / n;
            o->setPosition(
                {2.0f * static_cast<float>(std::sin(az)), 0.2f, 2.0f * static_cast<float>(std::cos(az))});
            o->play();
        }
        std::vector<float> out(2 * kBlock);
        for (int b = 0; b < kWarmBlocks; ++b)
            engine->getAudioMix(out.data(), 2 * kBlock, 2);
        std::vector<double> seconds(kMeasuredBlocks);
        for (auto& t : seconds)
        {
            const double t0 = threadSeconds();
            engine->getAudioMix(out.data(), 2 * kBlock, 2);
            t = threadSeconds() - t0;
        }
        QLN_DestroyAudioEngine(&engine);
        double sum = 0.0;
        for (double t : seconds)
            sum += t;
        std::sort(seconds.begin(), seconds.end());
        state.counters["us_per_block_median"] = seconds[seconds.size() / 2] * 1e6;
        state.counters["us_per_block_mean"] = sum / static_cast<double>(seconds.size()) * 1e6;
    }
}
BENCHMARK(objectsPerBlock)
    ->Name("AudioObjectsPerBlock")
    ->ArgName("objects")
    ->Arg(128)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#ifdef OMBRA_HAVE_OPENAL
/** OpenAL Soft's loopback device: n mono sources looping noise around the listener, rendered to float
    stereo with HRTF a block at a time. */
class OpenAlSources : public ombra_bench::OpenAlNoiseSources
{
  public:
    explicit OpenAlSources(int n) : OpenAlNoiseSources(kRate, kBlock, n)
    {
        for (int i = 0; ok() && i < n; ++i)
        {
            const double az = 2.0 * 3.14159265358979 * i / n;
            place(i, 2.0f * static_cast<float>(std::sin(az)), 0.3f * static_cast<float>(std::sin(3.0 * az)),
                  -2.0f * static_cast<float>(std::cos(az)));
        }
    }
};

/** OpenAL Soft's p99 over the budget with n sources; a large figure when HRTF cannot be had. */
double openAlSources(int n, bool& hrtfOn)
{
    OpenAlSources scene(n);
    hrtfOn = scene.hrtf();
    return scene.ok() ? p99OfBudget([&] { scene.render(); }) : 1e9;
}

void openAlSourcesPerCore(benchmark::State& state)
{
    for (auto _ : state)
    {
        bool hrtf = false;
        double p = 0.0;
        const int n = largestWithinBudget([&hrtf](int count) { return openAlSources(count, hrtf); }, p);
        if (!hrtf)
            state.SkipWithError("OpenAL Soft gave no HRTF");
        state.counters["sources_per_core"] = n;
        state.counters["p99_of_budget"] = p;
    }
}
#else
// Without OpenAL Soft the peer is reported as an error, which fails scripts/bench.sh: the comparison is
// never dropped without a word.
void openAlSourcesPerCore(benchmark::State& state)
{
    for (auto _ : state)
        state.SkipWithError(kOpenAlSoftMissing);
}
#endif
BENCHMARK(openAlSourcesPerCore)
    ->Name("OpenAlSoftHrtfSources/mono")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------------------------------------------
// Paired renders (ObjectRenders.h), kPairedBlocks blocks per repetition.

constexpr int kPairedBlocks = 150;

PairedRatio pairedRatio(const std::function<void()>& a, const std::function<void()>& b)
{
    return ombra_bench::pairedRatio(a, b, kPairedBlocks);
}

/** The spatialisers of n audio objects (third-order ambiX, no room, no Doppler, as the objects make them)
    rendering mono noise from moving positions into a shared bus of blockSize frames. */
class ObjectSpatialisers
{
  public:
    ObjectSpatialisers(int n, int bufferSize, int blockSize, bool ownBlocks)
        : block(blockSize), mono(bufferSize, 1), bus(bufferSize, 16)
    {
        for (int i = 0; i < n; ++i)
        {
            QLN::CoreError err = QLN::CoreError::NoError;
            auto s = QLN::CreateSpatialiserUPtr(
                err, kRate, bufferSize, nullptr, QLN::PannerType::Ambisonic, QLN::PannerType::Ambisonic,
                QLN::AmbisonicsFormat::AmbixThirdOrder, QLN::AmbisonicsFormat::AmbixThirdOrder);
            if (!s)
                std::abort();
            s->setDopplerEnabled(false);
            s->setRoomEnabled(false);
            spatialisers.push_back(std::move(s));
            // Each object rendering into a block of its own and adding that to the bus, as they used to.
            if (ownBlocks)
                blocks.push_back(std::make_unique<QLN::AudioBuffer<float>>(bufferSize, 16));
        }
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        for (int i = 0; i < bufferSize; ++i)
            mono.channels[0][i] = d(rng);
    }

    void render()
    {
        for (int c = 0; c < 16; ++c)
            std::memset(bus.channels[c], 0, sizeof(float) * static_cast<std::size_t>(block));
        ++counter;
        for (std::size_t i = 0; i < spatialisers.size(); ++i)
        {
            QLN::Spatialiser& s = *spatialisers[i];
            const double az = 0.01 * counter + 0.7 * static_cast<double>(i);
            s.setAttenuationMode(0);
            s.setPosition(
                {2.0f * static_cast<float>(std::sin(az)), 0.2f, 2.0f * static_cast<float>(std::cos(az))});
            s.process(mono, mono, 1, block, 0);
            if (blocks.empty())
            {
                s.addPanners(mono, bus, block);
                continue;
            }
            QLN::AudioBuffer<float>& own = *blocks[i];
            s.processPanners(mono, own, block);
            for (int c = 0; c < 16; ++c)
                bus.ops.add(bus.channels[c], own.channels[c], bus.channels[c],
                            static_cast<std::size_t>(block));
        }
        benchmark::DoNotOptimize(bus.channels[0][0]);
    }

  private:
    int block;
    long counter = 0;
    QLN::AudioBuffer<float> mono;
    QLN::AudioBuffer<float> bus;
    std::vector<std::unique_ptr<QLN::Spatialiser>> spatialisers;
    std::vector<std::unique_ptr<QLN::AudioBuffer<float>>> blocks;
};

/** The objects' path into the bus: a block of their own added afterwards (a) over straight into the bus
    (b), 1024-frame blocks. */
void objectsIntoBus(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        ObjectSpatialisers twoPass(n, kBlock, kBlock, true), straight(n, kBlock, kBlock, false);
        reportPaired(state, pairedRatio([&] { twoPass.render(); }, [&] { straight.render(); }), "two_pass",
                     "into_bus");
    }
}
BENCHMARK(objectsIntoBus)
    ->Name("AudioObjectsIntoBus")
    ->ArgName("objects")
    ->Arg(32)
    ->Arg(128)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/** Spatialisers built for 4096-frame buffers (a) over those built for 512 (b), both rendering 512-frame
    blocks straight into the bus: the figure should be near 1. */
void spatialiserBufferSize(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        ObjectSpatialisers large(n, 4096, 512, false), small(n, 512, 512, false);
        reportPaired(state, pairedRatio([&] { large.render(); }, [&] { small.render(); }), "buffer_4096",
                     "buffer_512");
    }
}
BENCHMARK(spatialiserBufferSize)
    ->Name("SpatialiserBufferSize")
    ->ArgName("objects")
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

/** OpenAL Soft's full-HRTF sources (a) over our audio objects (b), the same number of mono sources
    rendered to binaural stereo in 1024-frame blocks, block by block in turn: the ratio is how many times
    our objects' speed OpenAL's is, so above 1 is ahead of it. */
void objectsBesideOpenAl(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
#ifdef OMBRA_HAVE_OPENAL
        OpenAlSources peer(n);
        OurObjects ours(Kind::MonoCallback, n);
        if (!peer.ok() || !peer.hrtf() || !ours.ok())
        {
            state.SkipWithError("OpenAL Soft gave no HRTF sources, or the engine was not made");
            return;
        }
        reportPaired(state, pairedRatio([&] { peer.render(); }, [&] { ours.render(); }), "openal", "objects");
#else
        state.SkipWithError(kOpenAlSoftMissing);
#endif
    }
}
BENCHMARK(objectsBesideOpenAl)
    ->Name("AudioObjectsBesideOpenAlSoft")
    ->ArgName("objects")
    ->Arg(128)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_CAPTURE(objectsPerCore, mono_callback, Kind::MonoCallback)
    ->Name("AudioObjectsPerCore/mono_callback")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectsPerCore, stereo_callback, Kind::StereoCallback)
    ->Name("AudioObjectsPerCore/stereo_callback")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(objectsPerCore, mono_asset_rate_1_37, Kind::MonoAssetAtRate)
    ->Name("AudioObjectsPerCore/mono_asset_rate_1.37")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
