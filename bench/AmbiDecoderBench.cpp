// Cost of the ambisonic decoder from third order to the 42- and 162-point sets and of the 42-point level
// analysis, per 512-sample block at 48 kHz, with a new field rotation before every block (so every block
// ramps every gain), as CPU time per second of audio.

#include "BenchSignals.h"
#include "renderer/AmbiAnalysis.h"
#include "renderer/AmbiDecoder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr int kChannels = 16;
constexpr double kRate = 48000.0;

/** Orientations that change every block: a slow turn on all three axes. */
QLN::QLQuat rotationOfBlock(long block)
{
    const float t = 0.01f * static_cast<float>(block % 10000);
    return QLN::QLQuat::fromEuler(0.3f * t, t, 0.2f * t);
}

void reportCost(benchmark::State& state)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AmbiDecoder(benchmark::State& state)
{
    const auto configuration = static_cast<QLN::SpeakerConfiguration>(state.range(0));
    QLN::CoreError err = QLN::CoreError::NoError;
    auto decoder =
        QLN::CreateAmbiDecoderUPtr(err, kBlock, QLN::AmbisonicsFormat::AmbixThirdOrder, configuration);
    if (!decoder)
    {
        state.SkipWithError("decoder not built");
        return;
    }
    QLN::AudioBuffer<float> inView(kBlock, kChannels);
    ombra_bench::fillNoise(inView, 3);
    const int points = QLN::speakerConfigurationPointCount(configuration);
    QLN::AudioBuffer<float> out(kBlock, points);
    long block = 0;
    for (auto _ : state)
    {
        decoder->setRotation(rotationOfBlock(block++));
        decoder->process(inView, out, kChannels, kBlock);
        benchmark::DoNotOptimize(out.channels[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["points"] = points;
    reportCost(state);
}

void BM_AmbiAnalysis(benchmark::State& state)
{
    QLN::CoreError err = QLN::CoreError::NoError;
    auto analysis = QLN::CreateAmbiAnalysisUPtr(err, static_cast<int>(kRate), kBlock,
                                                QLN::AmbisonicsFormat::AmbixThirdOrder,
                                                QLN::SpeakerConfiguration::Points42);
    if (!analysis)
    {
        state.SkipWithError("analysis not built");
        return;
    }
    QLN::AudioBuffer<float> inView(kBlock, kChannels);
    ombra_bench::fillNoise(inView, 3);
    std::vector<float> levels(42);
    for (auto _ : state)
    {
        analysis->process(inView, kBlock);
        analysis->getRmsValues(levels.data());
        benchmark::DoNotOptimize(levels[0]);
        benchmark::ClobberMemory();
    }
    reportCost(state);
}

} // namespace

BENCHMARK(BM_AmbiDecoder)
    ->Arg(static_cast<int>(QLN::SpeakerConfiguration::Points42))
    ->Arg(static_cast<int>(QLN::SpeakerConfiguration::Points162))
    ->ArgName("configuration");
BENCHMARK(BM_AmbiAnalysis);
