// Cost of the ambisonic binaural renderer at orders 2 and 3 and every supported rate, as CPU time per
// second of audio, side by side with libspatialaudio's CAmbisonicBinauralizer (FFT convolution, fed the
// same ambiX input and the MIT KEMAR SOFA file) where that library is built in.

#include "BenchSignals.h"
#include "renderer/AmbiBinauralRenderer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#ifdef OMBRA_HAVE_SPATIALAUDIO
#include <spatialaudio/Ambisonics.h>
#endif

namespace
{

constexpr int kBlock = 512;
constexpr int kChannels = 16; // third order; second order reads the first nine
const char* const kSofaPath = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

// CPU seconds per second of audio (shown with an SI prefix: 41m = 41 ms = 4.1 % of one core): the seconds
// of audio rendered, divided by the CPU time and inverted.
void reportCost(benchmark::State& state, double rate)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / rate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AmbiBinauralRenderer(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const float rate = static_cast<float>(state.range(1));
    const auto format =
        order == 3 ? QLN::AmbisonicsFormat::AmbixThirdOrder : QLN::AmbisonicsFormat::AmbixSecondOrder;
    QLN::CoreError err = QLN::CoreError::NoError;
    auto renderer = QLN::CreateAmbiBinauralRendererUptr(err, rate, kBlock, format);
    if (!renderer)
    {
        state.SkipWithError("renderer not built");
        return;
    }
    QLN::AudioBuffer<float> inView(kBlock, kChannels);
    ombra_bench::fillNoise(inView, 7);
    QLN::AudioBuffer<float> out(kBlock, 2);
    for (auto _ : state)
    {
        renderer->process(inView, out, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
        benchmark::ClobberMemory();
    }
    reportCost(state, rate);
}

#ifdef OMBRA_HAVE_SPATIALAUDIO
void BM_SpatialAudioBinauralizer(benchmark::State& state)
{
    const unsigned order = static_cast<unsigned>(state.range(0));
    const unsigned rate = static_cast<unsigned>(state.range(1));
    CAmbisonicBinauralizer binauralizer;
    unsigned tail = 0;
    if (!binauralizer.Configure(order, true, rate, kBlock, tail, kSofaPath))
    {
        state.SkipWithError("CAmbisonicBinauralizer::Configure failed (SOFA file missing?)");
        return;
    }
    CBFormat bformat;
    bformat.Configure(order, true, kBlock);
    QLN::AudioBuffer<float> input(kBlock, kChannels);
    ombra_bench::fillNoise(input, 7);
    const unsigned channels = (order + 1) * (order + 1);
    for (unsigned c = 0; c < channels; ++c)
        bformat.InsertStream(input.channels[c], c, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        binauralizer.Process(&bformat, out);
        benchmark::DoNotOptimize(left[0]);
        benchmark::ClobberMemory();
    }
    state.counters["taps"] = tail;
    reportCost(state, rate);
}
#endif

void rates(benchmark::internal::Benchmark* b)
{
    for (int order : {2, 3})
        for (int rate : {44100, 48000, 96000, 192000})
            b->Args({order, rate});
    b->ArgNames({"order", "rate"});
}

} // namespace

BENCHMARK(BM_AmbiBinauralRenderer)->Apply(rates);
#ifdef OMBRA_HAVE_SPATIALAUDIO
BENCHMARK(BM_SpatialAudioBinauralizer)->Apply(rates);
#endif
