#pragma once

// Helpers the DSP tests share: choosing the SSE or AVX kernels for one object, and test signals.

#include "dsp/DspOps.h"

#include <cstddef>
#include <random>
#include <vector>

namespace QLN::testing
{

constexpr int kSse = 0;
constexpr int kAvx = 1;

/** True when this machine can run the kernel set (SSE always, AVX after the processor test). */
inline bool kernelSetAvailable(int set)
{
    return set == kSse || DspOps::hasAvx2() == 1;
}

/** Builds an object with make() while the process-wide processor test is forced to set, then puts the
    cached choice back, so that other tests see the machine's own choice. */
template <typename Make> auto makeWithKernelSet(int set, Make make)
{
    const int saved = DspOps::cachedProcessorTest();
    DspOps::setCachedProcessorTest(set);
    auto made = make();
    DspOps::setCachedProcessorTest(saved);
    return made;
}

/** n uniform values in [-amplitude, amplitude) from a seeded generator. */
inline std::vector<float> randomSignal(std::size_t n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

} // namespace QLN::testing
