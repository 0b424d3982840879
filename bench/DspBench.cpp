// Cost of the vector kernels and of the FIR filter, both kernel sets / paths, against the machine's real
// peak: fused multiply-adds on the widest vectors the processor has (512-bit when it has AVX-512F, 256-bit
// FMA otherwise), measured in the same run after a warm-up, as the best of many trials.

#include "dsp/DspOps.h"
#include "dsp/FirFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <immintrin.h>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t kPeakTaps = 64; // coefficients per pass
constexpr int kPeakAccumulators = 12; // independent sums (a0 .. a11): hide the latency of the FMAs
constexpr std::size_t kMaxPeakLanes = 16;
constexpr std::size_t kPeakInput = kPeakTaps + kPeakAccumulators * kMaxPeakLanes;

} // namespace

// Only the peak loops below use 256- and 512-bit instructions; each runs only when the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

// The FIR's inner step at its most favourable: a broadcast coefficient times a loaded vector, fused into
// one of many independent accumulators. Data stays in L1.
__attribute__((noinline)) float peakFma256(const float* x, const float* c, std::size_t passes)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(),
           a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps(), a8 = _mm256_setzero_ps(),
           a9 = _mm256_setzero_ps(), a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m256 cj = _mm256_broadcast_ss(c + j);
            a0 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 0 * 8), a0);
            a1 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 1 * 8), a1);
            a2 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 2 * 8), a2);
            a3 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 3 * 8), a3);
            a4 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 4 * 8), a4);
            a5 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 5 * 8), a5);
            a6 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 6 * 8), a6);
            a7 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 7 * 8), a7);
            a8 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 8 * 8), a8);
            a9 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 9 * 8), a9);
            a10 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 10 * 8), a10);
            a11 = _mm256_fmadd_ps(cj, _mm256_loadu_ps(x + j + 11 * 8), a11);
        }
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                    _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7))),
                      _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    return lanes[0] + lanes[7];
}

// The same arithmetic with the multiplicands in registers: the processor's own limit, without the loads
// the FIR needs.
__attribute__((noinline)) float peakFma256Registers(const float* c, std::size_t passes)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(),
           a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps(), a8 = _mm256_setzero_ps(),
           a9 = _mm256_setzero_ps(), a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
    const __m256 x0 = _mm256_set1_ps(1.0001f), x1 = _mm256_set1_ps(0.9999f);
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m256 cj = _mm256_broadcast_ss(c + j);
            a0 = _mm256_fmadd_ps(cj, x0, a0);
            a1 = _mm256_fmadd_ps(cj, x1, a1);
            a2 = _mm256_fmadd_ps(cj, x0, a2);
            a3 = _mm256_fmadd_ps(cj, x1, a3);
            a4 = _mm256_fmadd_ps(cj, x0, a4);
            a5 = _mm256_fmadd_ps(cj, x1, a5);
            a6 = _mm256_fmadd_ps(cj, x0, a6);
            a7 = _mm256_fmadd_ps(cj, x1, a7);
            a8 = _mm256_fmadd_ps(cj, x0, a8);
            a9 = _mm256_fmadd_ps(cj, x1, a9);
            a10 = _mm256_fmadd_ps(cj, x0, a10);
            a11 = _mm256_fmadd_ps(cj, x1, a11);
        }
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                    _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7))),
                      _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    return lanes[0] + lanes[7];
}

#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")

__attribute__((noinline)) float peakFma512(const float* x, const float* c, std::size_t passes)
{
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(),
           a3 = _mm512_setzero_ps(), a4 = _mm512_setzero_ps(), a5 = _mm512_setzero_ps(),
           a6 = _mm512_setzero_ps(), a7 = _mm512_setzero_ps(), a8 = _mm512_setzero_ps(),
           a9 = _mm512_setzero_ps(), a10 = _mm512_setzero_ps(), a11 = _mm512_setzero_ps();
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m512 cj = _mm512_set1_ps(c[j]);
            a0 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 0 * 16), a0);
            a1 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 1 * 16), a1);
            a2 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 2 * 16), a2);
            a3 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 3 * 16), a3);
            a4 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 4 * 16), a4);
            a5 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 5 * 16), a5);
            a6 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 6 * 16), a6);
            a7 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 7 * 16), a7);
            a8 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 8 * 16), a8);
            a9 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 9 * 16), a9);
            a10 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 10 * 16), a10);
            a11 = _mm512_fmadd_ps(cj, _mm512_loadu_ps(x + j + 11 * 16), a11);
        }
    const __m512 sum =
        _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                                    _mm512_add_ps(_mm512_add_ps(a4, a5), _mm512_add_ps(a6, a7))),
                      _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11)));
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    return lanes[0] + lanes[15];
}

__attribute__((noinline)) float peakFma512Registers(const float* c, std::size_t passes)
{
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(),
           a3 = _mm512_setzero_ps(), a4 = _mm512_setzero_ps(), a5 = _mm512_setzero_ps(),
           a6 = _mm512_setzero_ps(), a7 = _mm512_setzero_ps(), a8 = _mm512_setzero_ps(),
           a9 = _mm512_setzero_ps(), a10 = _mm512_setzero_ps(), a11 = _mm512_setzero_ps();
    const __m512 x0 = _mm512_set1_ps(1.0001f), x1 = _mm512_set1_ps(0.9999f);
    for (std::size_t p = 0; p < passes; ++p)
        for (std::size_t j = 0; j < kPeakTaps; ++j)
        {
            const __m512 cj = _mm512_set1_ps(c[j]);
            a0 = _mm512_fmadd_ps(cj, x0, a0);
            a1 = _mm512_fmadd_ps(cj, x1, a1);
            a2 = _mm512_fmadd_ps(cj, x0, a2);
            a3 = _mm512_fmadd_ps(cj, x1, a3);
            a4 = _mm512_fmadd_ps(cj, x0, a4);
            a5 = _mm512_fmadd_ps(cj, x1, a5);
            a6 = _mm512_fmadd_ps(cj, x0, a6);
            a7 = _mm512_fmadd_ps(cj, x1, a7);
            a8 = _mm512_fmadd_ps(cj, x0, a8);
            a9 = _mm512_fmadd_ps(cj, x1, a9);
            a10 = _mm512_fmadd_ps(cj, x0, a10);
            a11 = _mm512_fmadd_ps(cj, x1, a11);
        }
    const __m512 sum =
        _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)),
                                    _mm512_add_ps(_mm512_add_ps(a4, a5), _mm512_add_ps(a6, a7))),
                      _mm512_add_ps(_mm512_add_ps(a8, a9), _mm512_add_ps(a10, a11)));
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    return lanes[0] + lanes[15];
}

#pragma GCC pop_options

namespace
{

using QLN::DspOps;
using QLN::FirFilter;

/** The widest fused multiply-add the processor (and the system) offers: 16 lanes with AVX-512F, 8 with
    AVX2 and FMA, 0 when it has neither. */
std::size_t peakLanes()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 16;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return 8;
    return 0;
}

std::string peakName(std::size_t lanes)
{
    return lanes == 16 ? "512-bit FMA (AVX-512F)" : lanes == 8 ? "256-bit FMA (AVX2)" : "none";
}

float peakWithLoads(const float* x, const float* c, std::size_t passes)
{
    return peakLanes() == 16 ? peakFma512(x, c, passes) : peakFma256(x, c, passes);
}

float peakInRegisters(const float* c, std::size_t passes)
{
    return peakLanes() == 16 ? peakFma512Registers(c, passes) : peakFma256Registers(c, passes);
}

/** Multiply-adds (one lane of a fused multiply-add counts as one) in one pass of either peak loop. */
double macsPerPeakPass()
{
    return static_cast<double>(kPeakTaps * kPeakAccumulators * peakLanes());
}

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

// Times fn(passes), which performs macsPerPass multiply-adds per pass, on the thread's processor time (as
// the benchmarks are timed) and returns the best rate of many short trials, after a warm-up of 200 ms that
// brings the core to the clock and the vector units to the power state of sustained work: the best is robust
// against other work on the machine.
template <typename Fn> double bestRate(Fn fn, double macsPerPass)
{
    const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < warmUntil)
        benchmark::DoNotOptimize(fn(64));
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

// The machine's peak multiply-adds per second, measured once and raised by the peak benchmarks when they
// run faster: the FIR's step with its operands loaded from L1 ...
double& peakMacsPerSecond()
{
    static double peak = []
    {
        if (peakLanes() == 0)
            return 0.0;
        const auto x = randomSignal(kPeakInput, 1);
        const auto c = randomSignal(kPeakTaps, 2);
        return bestRate([&](std::size_t passes) { return peakWithLoads(x.data(), c.data(), passes); },
                        macsPerPeakPass());
    }();
    return peak;
}

// ... and with the multiplicands in registers.
double& computePeakMacsPerSecond()
{
    static double peak = []
    {
        if (peakLanes() == 0)
            return 0.0;
        const auto c = randomSignal(kPeakTaps, 2);
        return bestRate([&](std::size_t passes) { return peakInRegisters(c.data(), passes); },
                        macsPerPeakPass());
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

template <bool inRegisters> void peakBenchmark(benchmark::State& state)
{
    if (peakLanes() == 0)
    {
        state.SkipWithError("no fused multiply-add (AVX2 and FMA, or AVX-512F) on this machine");
        return;
    }
    state.SetLabel(peakName(peakLanes()));
    double& peak = inRegisters ? computePeakMacsPerSecond() : peakMacsPerSecond(); // measured first
    const auto x = randomSignal(kPeakInput, 1);
    const auto c = randomSignal(kPeakTaps, 2);
    constexpr std::size_t passes = 64;
    const double start = threadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(inRegisters ? peakInRegisters(c.data(), passes)
                                             : peakWithLoads(x.data(), c.data(), passes));
    const double elapsed = threadSeconds() - start;
    const double macs = macsPerPeakPass() * passes;
    peak = std::max(peak, macs * static_cast<double>(state.iterations()) / elapsed);
    reportMacs(state, macs, elapsed);
}
BENCHMARK_TEMPLATE(peakBenchmark, false)->Name("BM_PeakFma");
BENCHMARK_TEMPLATE(peakBenchmark, true)->Name("BM_PeakFmaRegisters");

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
