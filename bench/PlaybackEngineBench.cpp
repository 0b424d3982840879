// The playback engine's cost per block, as a fraction of the block's duration (its budget), over
// 10,000 blocks pulled offline; and the aux reverb's cost on a loud signal against a tail that has
// decayed into subnormal numbers, with and without flush-to-zero.

#include "AuxReverb.h"
#include "DenormalGuard.h"
#include "engine/AudioEngine.h"
#include "platform/Cpu.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr int kBlocks = 10000;

/** CPU time of the calling thread: on a shared machine, time spent waiting for a core is not the
    engine's cost. */
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void engineIdle(benchmark::State& state, float rate, int block, int renderMode, bool reverb)
{
    AudioEngineSettings settings;
    settings.sampleRate = rate;
    settings.bufferSize = block;
    settings.deviceType = 2;
    settings.renderMode = renderMode;
    QLN::AudioEngine* engine = nullptr;
    if (QLN_CreateAudioEngine(&engine, &settings) != QLN::EngineError::Success)
    {
        state.SkipWithError("engine not created");
        return;
    }
    engine->setAuxStageBypass(!reverb);
    std::vector<float> out(static_cast<std::size_t>(2 * block));
    std::vector<double> seconds(kBlocks);
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocks; ++b)
        {
            const double t0 = threadSeconds();
            engine->getAudioMix(out.data(), 2 * block, 2);
            seconds[static_cast<std::size_t>(b)] = threadSeconds() - t0;
        }
    }
    QLN_DestroyAudioEngine(&engine);
    std::sort(seconds.begin(), seconds.end());
    const double budget = block / static_cast<double>(rate);
    state.counters["p50_of_budget"] = seconds[kBlocks / 2] / budget;
    state.counters["p99_of_budget"] = seconds[kBlocks * 99 / 100] / budget;
    state.counters["max_of_budget"] = seconds.back() / budget;
    state.counters["blocks"] = kBlocks;
}

/** The reverb's cost per 1024-frame block at 48 kHz: on loud noise, or on silence while the tail of
    one impulse has decayed into subnormal numbers (found by running on without flush-to-zero, as a
    thread that never set it would). The measured quarter second runs with or without flush-to-zero. */
void reverbTail(benchmark::State& state, bool loud, bool flushToZero)
{
    constexpr float rate = 48000.0f;
    constexpr int block = 1024;
    // A tail stays subnormal for well under a second before it reaches zero: measure a quarter.
    constexpr int measured = static_cast<int>(rate / block / 4);
    std::vector<float> left(block), right(block);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    auto fill = [&](bool impulse)
    {
        for (int i = 0; i < block; ++i)
            left[i] = right[i] = loud ? noise(rng) : (impulse && i == 0 ? 1.0f : 0.0f);
    };
    for (auto _ : state)
    {
        QLN::AuxReverb reverb(rate, block);
        reverb.setRoomSize(0.9f);
        // Building the reverb's kernels set flush-to-zero on this thread; a device's callback thread
        // starts without it.
        const std::uint32_t mode = QLN::Platform::readMxcsr();
        QLN::Platform::writeMxcsr(mode & ~0x8040u);
        int subnormal = 0;
        for (int b = 0; b < static_cast<int>(120 * rate / block) && (loud ? b < 4 : subnormal < block / 2);
             ++b)
        {
            fill(b == 0);
            reverb.process(left.data(), right.data(), block);
            subnormal = static_cast<int>(std::count_if(
                left.begin(), left.end(), [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; }));
        }
        std::unique_ptr<QLN::DenormalGuard> guard =
            flushToZero ? std::make_unique<QLN::DenormalGuard>() : nullptr;
        const double t0 = threadSeconds();
        for (int b = 0; b < measured; ++b)
        {
            fill(false);
            reverb.process(left.data(), right.data(), block);
            benchmark::DoNotOptimize(left.data());
        }
        const double perBlock = (threadSeconds() - t0) / measured;
        const auto subnormalAtEnd = std::count_if(left.begin(), left.end(),
                                                  [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
        guard.reset();
        QLN::Platform::writeMxcsr(mode);
        state.counters["us_per_block"] = perBlock * 1e6;
        state.counters["of_budget"] = perBlock / (block / rate);
        state.counters["subnormal_at_start"] = subnormal;
        state.counters["subnormal_at_end"] = static_cast<double>(subnormalAtEnd);
    }
}

} // namespace

BENCHMARK_CAPTURE(engineIdle, ambisonic_48k_1024, 48000.0f, 1024, 1, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, ambisonic_44k1_1024, 44100.0f, 1024, 1, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, ambisonic_48k_256, 48000.0f, 256, 1, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, ambisonic_reverb_48k_1024, 48000.0f, 1024, 1, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, ambisonic_reverb_44k1_1024, 44100.0f, 1024, 1, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, ambisonic_reverb_48k_256, 48000.0f, 256, 1, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_48k_1024, 48000.0f, 1024, 0, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_44k1_1024, 44100.0f, 1024, 0, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_48k_256, 48000.0f, 256, 0, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_reverb_48k_1024, 48000.0f, 1024, 0, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_reverb_44k1_1024, 44100.0f, 1024, 0, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineIdle, speakers_reverb_48k_256, 48000.0f, 256, 0, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reverbTail, loud_ftz, true, true)->Iterations(1);
BENCHMARK_CAPTURE(reverbTail, subnormal_tail_ftz, false, true)->Iterations(1);
BENCHMARK_CAPTURE(reverbTail, loud_no_ftz, true, false)->Iterations(1);
BENCHMARK_CAPTURE(reverbTail, subnormal_tail_no_ftz, false, false)->Iterations(1);
