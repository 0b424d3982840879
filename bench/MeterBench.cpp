// Cost of the loudness meters per second of audio at 48 kHz: the stereo LoudnessMeter (momentary,
// short-term, integrated and true peak) and the AmbiMeter on third-order ambiX with a head-locked stereo
// pair, side by side with libebur128 measuring momentary, short-term, integrated loudness and true peak
// of the same stereo input, where that library is built in. Each iteration is one block of 512 samples;
// the readings are taken once per block, as a meter display would.

#include "renderer/AmbiMeter.h"
#include "renderer/LoudnessMeter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#ifdef OMBRA_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kBlocks = 94; // about one second of distinct material, cycled

// Noise on every channel, kBlocks blocks long.
std::vector<std::vector<float>> noise(int channels)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<std::vector<float>> x(static_cast<std::size_t>(channels),
                                      std::vector<float>(static_cast<std::size_t>(kBlock * kBlocks)));
    for (auto& channel : x)
        for (float& v : channel)
            v = dist(rng);
    return x;
}

// CPU seconds per second of audio (shown with an SI prefix: 5m = 5 ms = 0.5 % of one core).
void reportCost(benchmark::State& state)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument 1 reads all four values after every block, argument 0 once per second of audio.
void BM_LoudnessMeterStereo(benchmark::State& state)
{
    const bool readEveryBlock = state.range(0) != 0;
    auto input = noise(2);
    QLN::LoudnessMeter meter(kRate, kBlock, 1.0f);
    int block = 0;
    for (auto _ : state)
    {
        float* ch[2] = {input[0].data() + block * kBlock, input[1].data() + block * kBlock};
        QLN::AudioBuffer<float> view(ch, 2, kBlock);
        meter.process(view, kBlock);
        block = (block + 1) % kBlocks;
        if (!readEveryBlock && block != 0)
            continue;
        benchmark::DoNotOptimize(meter.getMomentaryLoudness());
        benchmark::DoNotOptimize(meter.getShortTermLoudness());
        benchmark::DoNotOptimize(meter.getIntegratedLoudness());
        benchmark::DoNotOptimize(meter.getPeakDecibels());
    }
    reportCost(state);
}
BENCHMARK(BM_LoudnessMeterStereo)->Arg(1)->Arg(0);

void BM_AmbiMeterThirdOrderWithHeadLocked(benchmark::State& state)
{
    auto ambi = noise(16);
    auto stereo = noise(2);
    QLN::CoreError err = QLN::CoreError::NoError;
    auto meter = QLN::CreateAmbiMeterUPtr(err, kRate, kBlock, QLN::AmbisonicsFormat::AmbixThirdOrder);
    if (!meter)
    {
        state.SkipWithError("meter not built");
        return;
    }
    int block = 0;
    for (auto _ : state)
    {
        float* a[16];
        for (int c = 0; c < 16; ++c)
            a[c] = ambi[static_cast<std::size_t>(c)].data() + block * kBlock;
        float* s[2] = {stereo[0].data() + block * kBlock, stereo[1].data() + block * kBlock};
        QLN::AudioBuffer<float> ambiView(a, 16, kBlock);
        QLN::AudioBuffer<float> stereoView(s, 2, kBlock);
        meter->setHeadLockedStereo(stereoView, kBlock);
        meter->process(ambiView, kBlock);
        benchmark::DoNotOptimize(meter->getMomentaryLoudness());
        benchmark::DoNotOptimize(meter->getShortTermLoudness());
        benchmark::DoNotOptimize(meter->getIntegratedLoudness());
        benchmark::DoNotOptimize(meter->getPeakDecibels());
        block = (block + 1) % kBlocks;
    }
    reportCost(state);
}
BENCHMARK(BM_AmbiMeterThirdOrderWithHeadLocked);

#ifdef OMBRA_HAVE_EBUR128

// libebur128 in the same role: the block is interleaved (its input format) as part of the work, and its
// integrated loudness comes from its histogram mode, which keeps the cost flat like ours. libebur128 sums
// its stored weighted samples over the window whenever momentary or short-term loudness is asked for, so
// its cost depends on how often a display reads it: argument 1 reads after every block like the benchmarks
// above, argument 0 only once per second of audio.
void BM_Libebur128Stereo(benchmark::State& state)
{
    const bool readEveryBlock = state.range(0) != 0;
    auto input = noise(2);
    ebur128_state* st = ebur128_init(
        2, kRate, EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (st == nullptr)
    {
        state.SkipWithError("libebur128 not initialised");
        return;
    }
    std::vector<float> interleaved(2 * kBlock);
    int block = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            interleaved[static_cast<std::size_t>(2 * i)] =
                input[0][static_cast<std::size_t>(block * kBlock + i)];
            interleaved[static_cast<std::size_t>(2 * i + 1)] =
                input[1][static_cast<std::size_t>(block * kBlock + i)];
        }
        ebur128_add_frames_float(st, interleaved.data(), kBlock);
        block = (block + 1) % kBlocks;
        if (!readEveryBlock && block != 0)
            continue;
        double m = 0.0, s = 0.0, integrated = 0.0, peakL = 0.0, peakR = 0.0;
        ebur128_loudness_momentary(st, &m);
        ebur128_loudness_shortterm(st, &s);
        ebur128_loudness_global(st, &integrated);
        ebur128_prev_true_peak(st, 0, &peakL);
        ebur128_prev_true_peak(st, 1, &peakR);
        benchmark::DoNotOptimize(m + s + integrated + peakL + peakR);
    }
    ebur128_destroy(&st);
    reportCost(state);
}
BENCHMARK(BM_Libebur128Stereo)->Arg(1)->Arg(0);

#endif

} // namespace
