#pragma once

// Paired renders: two ways of rendering the same work, block by block in turn (which one goes first
// alternates), each block timed on the thread's CPU clock. One repetition is the ratio of the two paths'
// summed times over its blocks; the figures are the median ratio and the spread (lowest and highest) over
// the repetitions, so that a load that comes and goes on a shared machine falls on both paths alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchTiming.h"

namespace ombra_bench
{

struct PairedRatio
{
    double median = 0.0;
    double lowest = 0.0;
    double highest = 0.0;
    double secondsA = 0.0; // per block, over every repetition
    double secondsB = 0.0;
};

/** The median, lowest and highest of ratios measured pair by pair (no times per block). */
inline PairedRatio spreadOf(std::vector<double> ratios)
{
    if (ratios.empty())
        return {};
    std::sort(ratios.begin(), ratios.end());
    return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

/** Runs a and b alternately after warmBlocks of each, blocks blocks per repetition; the ratio is a's time
    over b's. */
inline PairedRatio pairedRatio(const std::function<void()>& a, const std::function<void()>& b, int blocks,
                               int repetitions = 7, int warmBlocks = 20)
{
    for (int i = 0; i < warmBlocks; ++i)
    {
        a();
        b();
    }
    std::vector<double> ratios;
    double totalA = 0.0, totalB = 0.0;
    for (int r = 0; r < repetitions; ++r)
    {
        double sumA = 0.0, sumB = 0.0;
        for (int i = 0; i < blocks; ++i)
        {
            const bool aFirst = (i + r) % 2 == 0;
            for (int k = 0; k < 2; ++k)
            {
                const bool runA = (k == 0) == aFirst;
                const double t0 = threadSeconds();
                (runA ? a : b)();
                (runA ? sumA : sumB) += threadSeconds() - t0;
            }
        }
        ratios.push_back(sumA / sumB);
        totalA += sumA;
        totalB += sumB;
    }
    const double all = static_cast<double>(repetitions) * blocks;
    PairedRatio result = spreadOf(std::move(ratios));
    result.secondsA = totalA / all;
    result.secondsB = totalB / all;
    return result;
}

/** The counters of a paired ratio: ratio (the median), ratio_lowest, ratio_highest and each path's mean
    time per block, us_per_block_<a> and us_per_block_<b>. */
inline void reportPaired(benchmark::State& state, const PairedRatio& r, const char* a, const char* b)
{
    state.counters["ratio"] = r.median;
    state.counters["ratio_lowest"] = r.lowest;
    state.counters["ratio_highest"] = r.highest;
    state.counters[std::string("us_per_block_") + a] = r.secondsA * 1e6;
    state.counters[std::string("us_per_block_") + b] = r.secondsB * 1e6;
}

} // namespace ombra_bench
