// Cost of StatefulFir on both paths at the HRTF panners' sizes: 512-sample blocks at 35 taps and at
// 100 taps (the high-quality panner runs two 100-tap filters per source), filtered in place as the
// panners do.

#include "dsp/DspOps.h"
#include "dsp/StatefulFir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using QLN::DspOps;
using QLN::StatefulFir;

constexpr int kBlock = 512;

std::vector<float> randomValues(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& s : v)
        s = dist(gen);
    return v;
}

// Args: path (0 SSE, 1 AVX), taps.
void BM_StatefulFir(benchmark::State& state)
{
    const int path = static_cast<int>(state.range(0));
    const int numTaps = static_cast<int>(state.range(1));
    if (path == 1 && DspOps::hasAvx2() != 1)
    {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const int saved = DspOps::cachedProcessorTest();
    DspOps::setCachedProcessorTest(path);
    StatefulFir filter(numTaps);
    DspOps::setCachedProcessorTest(saved);

    const auto h = randomValues(numTaps, 5);
    // Filtering the same block in place again and again would change its level from call to call
    // (down into denormals, or up); a fresh copy of the source each call keeps it steady.
    const auto source = randomValues(kBlock, 6);
    std::vector<float> block(source);
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), block.begin());
        filter.process(block.data(), block.data(), kBlock, h.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(numTaps) * kBlock,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(filter.usesAvx() ? "AVX" : "SSE");
}
BENCHMARK(BM_StatefulFir)->ArgNames({"avx", "taps"})->ArgsProduct({{0, 1}, {35, 100}});

} // namespace
