// Cost of the vector kernels and of the FIR filter, both kernel sets / paths, against the machine's
// peak of separately rounded 256-bit multiply-then-add measured in the same run.

#include "dsp/DspOps.h"
#include "dsp/FirFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <immintrin.h>
#include <random>
#include <string>
#include <vector>

// Only the peak loop below uses 256-bit instructions; it runs only when the processor test allows.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace
{

constexpr std::size_t kPeakTaps = 64; // coefficients per pass
constexpr int kPeakAccumulators = 12; // independent sums: hides the latency of the additions
constexpr std::size_t kPeakLanes = 8;
constexpr std::size_t kPeakInput = kPeakTaps + kPeakAccumulators * kPeakLanes;
constexpr int kRegisterAccumulators = 10;

// The FIR's inner step at its most favourable: a broadcast coefficient times a loaded vector, rounded,
// then added to one of many independent accumulators. Data stays in L1.
__attribute__((noinline)) float peakMulAdd(const float* x, const float* c, std::size_t passes)
{
    __m256 acc[kPeakAccumulators];
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m256 cj = _mm256_broadcast_ss(c + j);
#pragma GCC unroll 16
            for (int g = 0; g < kPeakAccumulators; ++g)
                acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(cj, _mm256_loadu_ps(x + j + g * kPeakLanes)));
        }
    __m256 sum = acc[0];
    for (int g = 1; g < kPeakAccumulators; ++g)
        sum = _mm256_add_ps(sum, acc[g]);
    alignas(32) float lanes[kPeakLanes];
    _mm256_store_ps(lanes, sum);
    float total = 0.0f;
    for (const float v : lanes)
        total += v;
    return total;
}

// The same arithmetic with the multiplicands in registers: the processor's own limit for separately
// rounded multiply-then-add, without the loads the FIR needs.
__attribute__((noinline)) float peakMulAddRegisters(const float* c, std::size_t passes)
{
    constexpr int accumulators = kRegisterAccumulators;
    __m256 acc[accumulators];
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    const __m256 x0 = _mm256_set1_ps(1.0001f), x1 = _mm256_set1_ps(0.9999f);
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m256 cj = _mm256_broadcast_ss(c + j);
#pragma GCC unroll 16
            for (int g = 0; g < accumulators; ++g)
                acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(cj, (g & 1) != 0 ? x1 : x0));
        }
    __m256 sum = acc[0];
    for (int g = 1; g < accumulators; ++g)
        sum = _mm256_add_ps(sum, acc[g]);
    alignas(32) float lanes[kPeakLanes];
    _mm256_store_ps(lanes, sum);
    return lanes[0];
}

} // namespace

#pragma GCC pop_options

namespace
{

using QLN::DspOps;
using QLN::FirFilter;

constexpr double kMacsPerPeakPass = static_cast<double>(kPeakTaps * kPeakAccumulators * kPeakLanes);

bool avxAvailable()
{
    return DspOps::hasAvx2() == 1;
}

std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& s : v)
        s = dist(gen);
    return v;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Times fn(passes), which performs macsPerPass multiply-adds per pass, on the thread's processor
// time (as the benchmarks are timed) and returns the best rate of many short trials: the best is
// robust against other work on the machine.
template <typename Fn> double bestRate(Fn fn, double macsPerPass)
{
    std::size_t passes = 256;
    double best = 0.0;
    for (int trial = 0; trial < 60; ++trial)
    {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(fn(passes));
        const double elapsed = threadSeconds() - start;
        if (elapsed < 0.004)
        {
            passes *= 2; // too short to time well
            continue;
        }
        best = std::max(best, macsPerPass * static_cast<double>(passes) / elapsed);
    }
    return best;
}

// Separately rounded multiply-adds per second (one lane of a multiplication and an addition counts as
// one), measured at first use and raised by the peak benchmarks when they run faster: the FIR's step
// with its operands loaded from L1 ...
double& peakMacsPerSecond()
{
    static double peak = []
    {
        if (!avxAvailable())
            return 0.0;
        const auto x = randomSignal(kPeakInput, 1);
        const auto c = randomSignal(kPeakTaps, 2);
        return bestRate([&](std::size_t passes) { return peakMulAdd(x.data(), c.data(), passes); },
                        kMacsPerPeakPass);
    }();
    return peak;
}

// ... and with the multiplicands in registers.
double& computePeakMacsPerSecond()
{
    static double peak = []
    {
        if (!avxAvailable())
            return 0.0;
        const auto c = randomSignal(kPeakTaps, 2);
        return bestRate([&](std::size_t passes) { return peakMulAddRegisters(c.data(), passes); },
                        static_cast<double>(kPeakTaps * kRegisterAccumulators * kPeakLanes));
    }();
    return peak;
}

// Reports the rate of the timed loop and, as plain numbers, its fraction of the run's peaks.
// Returns the rate.
double reportMacs(benchmark::State& state, double macsPerIteration, double elapsed)
{
    const double rate = macsPerIteration * static_cast<double>(state.iterations()) / elapsed;
    state.counters["MAC/s"] =
        benchmark::Counter(macsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    if (peakMacsPerSecond() > 0.0)
        state.counters["ofPeak"] = rate / peakMacsPerSecond();
    if (computePeakMacsPerSecond() > 0.0)
        state.counters["ofRegPeak"] = rate / computePeakMacsPerSecond();
    return rate;
}

// ---- the peaks themselves (registered first, so they run before the benchmarks that use them) ----

void BM_PeakAvxMulAdd(benchmark::State& state)
{
    if (!avxAvailable())
    {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const auto x = randomSignal(kPeakInput, 1);
    const auto c = randomSignal(kPeakTaps, 2);
    constexpr std::size_t passes = 64;
    const double start = threadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(peakMulAdd(x.data(), c.data(), passes));
    const double elapsed = threadSeconds() - start;
    const double macs = kMacsPerPeakPass * passes;
    double& peak = peakMacsPerSecond();
    peak = std::max(peak, macs * static_cast<double>(state.iterations()) / elapsed);
    reportMacs(state, macs, elapsed);
}
BENCHMARK(BM_PeakAvxMulAdd);

void BM_PeakAvxMulAddRegisters(benchmark::State& state)
{
    if (!avxAvailable())
    {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const auto c = randomSignal(kPeakTaps, 2);
    constexpr std::size_t passes = 64;
    const double start = threadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(peakMulAddRegisters(c.data(), passes));
    const double elapsed = threadSeconds() - start;
    const auto macs = static_cast<double>(kPeakTaps * kRegisterAccumulators * kPeakLanes * passes);
    double& peak = computePeakMacsPerSecond();
    peak = std::max(peak, macs * static_cast<double>(state.iterations()) / elapsed);
    reportMacs(state, macs, elapsed);
}
BENCHMARK(BM_PeakAvxMulAddRegisters);

// ---- element-wise kernels ------------------------------------------------------------------------

enum Kernel
{
    kMultiply,
    kScale,
    kAdd,
    kOffset,
    kScaleAdd,
    kIsSilent
};

DspOps makeOps(int set)
{
    const int saved = DspOps::cachedProcessorTest();
    DspOps::setCachedProcessorTest(set);
    DspOps ops;
    DspOps::setCachedProcessorTest(saved);
    return ops;
}

// Args: kernel set (0 SSE, 1 AVX), kernel, samples per call.
void BM_Kernel(benchmark::State& state)
{
    const int set = static_cast<int>(state.range(0));
    const auto kernel = static_cast<Kernel>(state.range(1));
    const auto n = static_cast<std::size_t>(state.range(2));
    if (set == 1 && !avxAvailable())
    {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const DspOps ops = makeOps(set);
    auto a = randomSignal(n, 3);
    const auto b = randomSignal(n, 4);
    std::vector<float> silent(n, 1e-6f);
    std::vector<float> out(n);
    for (auto _ : state)
    {
        switch (kernel)
        {
        case kMultiply:
            ops.multiply(a.data(), b.data(), out.data(), n);
            break;
        case kScale:
            ops.scale(a.data(), 0.5f, out.data(), n);
            break;
        case kAdd:
            ops.add(a.data(), b.data(), out.data(), n);
            break;
        case kOffset:
            ops.offset(a.data(), 0.25f, out.data(), n);
            break;
        case kScaleAdd:
            ops.scaleAdd(a.data(), 0.5f, b.data(), out.data(), n);
            break;
        case kIsSilent:
            benchmark::DoNotOptimize(ops.isSilent(silent.data(), n)); // walks every sample
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
    state.counters["s/sample"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    static const char* const names[] = {"multiply", "scale", "add", "offset", "scaleAdd", "isSilent"};
    state.SetLabel(std::string(set == 1 ? "AVX " : "SSE ") + names[kernel]);
}
BENCHMARK(BM_Kernel)->ArgsProduct({{0, 1}, {kMultiply, kScale, kAdd, kOffset, kScaleAdd, kIsSilent}, {1024}});

// ---- FIR filter ----------------------------------------------------------------------------------

// Args: path (0 SSE, 1 AVX), taps; blocks of 512 samples.
void BM_FirFilter(benchmark::State& state)
{
    const int path = static_cast<int>(state.range(0));
    const auto numTaps = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t block = 512;
    if (path == 1 && !avxAvailable())
    {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const auto h = randomSignal(numTaps, 5);
    const int saved = DspOps::cachedProcessorTest();
    DspOps::setCachedProcessorTest(path);
    FirFilter filter(h.data(), numTaps);
    DspOps::setCachedProcessorTest(saved);

    const auto in = randomSignal(block, 6);
    std::vector<float> out(block);
    const double start = threadSeconds();
    for (auto _ : state)
    {
        filter.process(in.data(), out.data(), block);
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block));
    reportMacs(state, static_cast<double>(numTaps * block), elapsed);
    state.SetLabel(filter.usesAvx() ? "AVX" : "SSE");
}
BENCHMARK(BM_FirFilter)->ArgsProduct({{0, 1}, {8, 41, 185, 760}});

} // namespace
