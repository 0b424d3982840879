// Sources per core at 48 kHz in 512-sample blocks, with the source moving every block and doppler on:
// the ambisonic panner into third-order ambiX, the high-quality and standard HRTF panners, and, where
// libspatialaudio is built in, its third-order CAmbisonicEncoder doing the same panning work.

#include "dsp/AudioBuffer.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "OpenAlLoopback.h"
#include "PairedRatio.h"

#ifdef OMBRA_HAVE_SPATIALAUDIO
#include <spatialaudio/Ambisonics.h>
#endif

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr double kBlocksPerSecond = static_cast<double>(kRate) / kBlock;

QLN::SharedData* sharedData()
{
    static const auto data = []
    {
        QLN::CoreError err = QLN::CoreError::NoError;
        return QLN::CreateSharedDataUPtr(err, kRate, QLN::SharedData::HrtfType::All);
    }();
    return data.get();
}

// The source circles the listener at 2 m, a little faster than one turn a second, rising and falling.
QLN::Vector3 positionAtBlock(long block)
{
    const double t = static_cast<double>(block) / kBlocksPerSecond;
    const double a = 7.0 * t, e = 0.5 * std::sin(1.3 * t);
    return {static_cast<float>(2.0 * std::sin(a) * std::cos(e)), static_cast<float>(2.0 * std::sin(e)),
            static_cast<float>(2.0 * std::cos(a) * std::cos(e))};
}

void fillTone(QLN::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.numSamples; ++i)
        buffer.channels[0][i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
}

// Blocks rendered per second of CPU time divided by the blocks one source needs per second of audio.
void reportSourcesPerCore(benchmark::State& state)
{
    state.counters["sources_per_core"] =
        benchmark::Counter(1.0 / kBlocksPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Spatialiser(benchmark::State& state)
{
    const auto type = static_cast<QLN::PannerType>(state.range(0));
    const auto format = QLN::AmbisonicsFormat::AmbixThirdOrder;
    QLN::CoreError err = QLN::CoreError::NoError;
    auto spatialiser =
        QLN::CreateSpatialiserUPtr(err, kRate, kBlock, sharedData(), type, type, format, format);
    if (!spatialiser)
    {
        state.SkipWithError("spatialiser not built");
        return;
    }
    spatialiser->setRoomEnabled(false);
    spatialiser->setDopplerEnabled(true);
    QLN::AudioBuffer<float> input(kBlock, 1), mono(kBlock, 2),
        output(kBlock, spatialiser->getNumOutputChannels());
    fillTone(input);
    long block = 0;
    for (auto _ : state)
    {
        spatialiser->setPosition(positionAtBlock(block++));
        spatialiser->process(input, mono, 1, kBlock, 0);
        spatialiser->processPanners(mono, output, kBlock);
        benchmark::DoNotOptimize(output.channels[0][kBlock - 1]);
    }
    reportSourcesPerCore(state);
}
BENCHMARK(BM_Spatialiser)
    ->ArgName("panner")
    ->Arg(static_cast<int>(QLN::PannerType::Ambisonic))
    ->Arg(static_cast<int>(QLN::PannerType::HrtfHq))
    ->Arg(static_cast<int>(QLN::PannerType::HrtfStandard));

// One 512-frame block of a spatialiser built for buffers of 512 or of 4096 frames (room off, as the playback
// engine's objects mostly run), a fixed number of times, so that instruction counts compare:
//   valgrind --tool=callgrind --toggle-collect='*spatialiserBlock*' ombra_bench
//     --benchmark_filter='SpatialiserBlock/panner:4/buffer:4096'
// and the count divided by the 2000 iterations is the cost of a block.
__attribute__((noinline)) void spatialiserBlock(QLN::Spatialiser& spatialiser,
                                                const QLN::AudioBuffer<float>& input,
                                                QLN::AudioBuffer<float>& mono,
                                                QLN::AudioBuffer<float>& output, long block)
{
    spatialiser.setPosition(positionAtBlock(block));
    spatialiser.process(input, mono, 1, kBlock, 0);
    spatialiser.processPanners(mono, output, kBlock);
}

void BM_SpatialiserBlock(benchmark::State& state)
{
    const auto type = static_cast<QLN::PannerType>(state.range(0));
    const int buffer = static_cast<int>(state.range(1));
    const auto format = QLN::AmbisonicsFormat::AmbixThirdOrder;
    QLN::CoreError err = QLN::CoreError::NoError;
    auto spatialiser =
        QLN::CreateSpatialiserUPtr(err, kRate, buffer, sharedData(), type, type, format, format);
    if (!spatialiser)
        return state.SkipWithError("spatialiser not built");
    spatialiser->setRoomEnabled(false);
    spatialiser->setDopplerEnabled(true);
    QLN::AudioBuffer<float> input(buffer, 1), mono(buffer, 2),
        output(buffer, spatialiser->getNumOutputChannels());
    fillTone(input);
    long block = 0;
    for (auto _ : state)
    {
        spatialiserBlock(*spatialiser, input, mono, output, block++);
        benchmark::DoNotOptimize(output.channels[0][kBlock - 1]);
    }
    reportSourcesPerCore(state);
}
BENCHMARK(BM_SpatialiserBlock)
    ->Name("SpatialiserBlock")
    ->ArgNames({"panner", "buffer"})
    ->Args({static_cast<int>(QLN::PannerType::Ambisonic), kBlock})
    ->Args({static_cast<int>(QLN::PannerType::Ambisonic), 4096})
    ->Args({static_cast<int>(QLN::PannerType::HrtfHq), kBlock})
    ->Args({static_cast<int>(QLN::PannerType::HrtfHq), 4096})
    ->Iterations(2000);

#ifdef OMBRA_HAVE_SPATIALAUDIO
void BM_PeerAmbisonicEncoder(benchmark::State& state)
{
    CAmbisonicEncoder encoder;
    CBFormat output;
    encoder.Configure(3, true, 0);
    output.Configure(3, true, kBlock);
    QLN::AudioBuffer<float> input(kBlock, 1);
    fillTone(input);
    long block = 0;
    for (auto _ : state)
    {
        const QLN::Vector3 p = positionAtBlock(block++);
        // Its azimuth is positive to the left.
        encoder.SetPosition({static_cast<float>(-std::atan2(p.x, p.z)),
                             static_cast<float>(std::atan2(p.y, std::hypot(p.x, p.z))), 2.0f});
        encoder.Refresh();
        encoder.Process(input.channels[0], kBlock, &output);
        benchmark::ClobberMemory();
    }
    reportSourcesPerCore(state);
}
BENCHMARK(BM_PeerAmbisonicEncoder);
#endif

// The high-quality HRTF panner beside OpenAL Soft's full HRTF: n mono sources circling the listener, each
// moved every block, rendered to binaural stereo at 48 kHz in 1024-frame blocks, block by block in turn
// (OpenAL Soft's time over ours: above 1, ours are more sources per core). Ours add into one stereo bus as
// the playback engine's binaural mix does; neither side has Doppler or a room.
constexpr int kPairedBlock = 1024;

QLN::Vector3 circlingPosition(int source, int sources, long block)
{
    const double a = 6.283185307179586 * source / sources + 0.01 * static_cast<double>(block);
    return {static_cast<float>(2.0 * std::sin(a)), static_cast<float>(0.3 * std::sin(3.0 * a)),
            static_cast<float>(2.0 * std::cos(a))};
}

class HqSources
{
  public:
    explicit HqSources(int n) : input(kPairedBlock, 1), mono(kPairedBlock, 2), bus(kPairedBlock, 2)
    {
        fillTone(input);
        for (int i = 0; i < n; ++i)
        {
            QLN::CoreError err = QLN::CoreError::NoError;
            auto s = QLN::CreateSpatialiserUPtr(err, kRate, kPairedBlock, sharedData(),
                                                QLN::PannerType::HrtfHq, QLN::PannerType::HrtfHq,
                                                QLN::AmbisonicsFormat::None, QLN::AmbisonicsFormat::None);
            if (!s)
                return;
            s->setRoomEnabled(false);
            s->setDopplerEnabled(false);
            sources.push_back(std::move(s));
        }
        made = true;
    }
    bool ok() const { return made; }
    void render()
    {
        for (int c = 0; c < 2; ++c)
            std::fill(bus.channels[c], bus.channels[c] + kPairedBlock, 0.0f);
        ++block;
        const int n = static_cast<int>(sources.size());
        for (int i = 0; i < n; ++i)
        {
            QLN::Spatialiser& s = *sources[static_cast<std::size_t>(i)];
            s.setPosition(circlingPosition(i, n, block));
            s.process(input, mono, 1, kPairedBlock, 0);
            s.addPanners(mono, bus, kPairedBlock);
        }
        benchmark::DoNotOptimize(bus.channels[0][kPairedBlock - 1]);
    }

  private:
    QLN::AudioBuffer<float> input, mono, bus;
    std::vector<std::unique_ptr<QLN::Spatialiser>> sources;
    long block = 0;
    bool made = false;
};

void BM_HrtfHqBesideOpenAlSoft(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
#ifdef OMBRA_HAVE_OPENAL
        ombra_bench::OpenAlNoiseSources peer(static_cast<float>(kRate), kPairedBlock, n);
        HqSources ours(n);
        if (!peer.ok() || !peer.hrtf() || !ours.ok())
        {
            state.SkipWithError("OpenAL Soft gave no HRTF sources, or the spatialisers were not made");
            return;
        }
        long block = 0;
        const auto renderPeer = [&]
        {
            ++block;
            for (int i = 0; i < n; ++i)
            {
                const QLN::Vector3 p = circlingPosition(i, n, block);
                peer.place(i, p.x, p.y, -p.z);
            }
            peer.render();
        };
        ombra_bench::reportPaired(state,
                                  ombra_bench::pairedRatio(
                                      renderPeer, [&] { ours.render(); }, 150),
                                  "openal", "hrtf_hq");
#else
        state.SkipWithError(kOpenAlSoftMissing);
#endif
    }
}
BENCHMARK(BM_HrtfHqBesideOpenAlSoft)
    ->Name("HrtfHqBesideOpenAlSoft")
    ->ArgName("sources")
    ->Arg(32)
    ->Arg(128)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
