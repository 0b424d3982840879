#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

// The FIR block algorithm, written once over a vector type V of SimdVectors.h (Vec, lanes, load, store,
// broadcast, mul and add). The SSE and AVX paths instantiate it in their own translation units (the AVX
// one compiled for that instruction set only). Everything here has internal linkage, so copies
// compiled for different instruction sets can never be merged by the linker.
//
// Every output is c[0] * x[i] + c[1] * x[i + 1] + ... summed in ascending order with separately
// rounded products, in the vector groups and in the one-at-a-time outputs alike: the result does not
// depend on the path, the group an output falls in or the partition of the stream into blocks.
namespace QLN::fir
{
namespace
{

/** The widest pass computes groups of this many vectors of outputs. */
constexpr int kWideGroup = 6;

/** y[i] = sum over j < n of c[j] * x[i + j], for one output. */
inline float dot(const float* c, std::size_t n, const float* x) noexcept
{
    float acc = c[0] * x[0];
    for (std::size_t j = 1; j < n; ++j)
        acc = acc + c[j] * x[j];
    return acc;
}

/** Outputs i, i + 1, ... in groups of G vectors while a whole group fits below count; returns the
    first output not computed. Each lane accumulates over j in ascending order. */
template <typename V, int G>
std::size_t convolveGroups(const float* c, std::size_t n, const float* x, float* y, std::size_t i,
                           std::size_t count) noexcept
{
    constexpr std::size_t width = G * V::lanes;
    for (; i + width <= count; i += width)
    {
        const float* xi = x + i;
        typename V::Vec acc[G];
        const auto c0 = V::broadcast(c[0]);
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            acc[g] = V::mul(c0, V::load(xi + g * V::lanes));
        for (std::size_t j = 1; j < n; ++j)
        {
            const auto cj = V::broadcast(c[j]);
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
                acc[g] = V::add(acc[g], V::mul(cj, V::load(xi + j + g * V::lanes)));
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            V::store(y + i + g * V::lanes, acc[g]);
    }
    return i;
}

/** y[i] = sum over j < n of c[j] * x[i + j] for i < count. Reads x[0 .. count + n - 2] only. */
template <typename V>
void convolve(const float* c, std::size_t n, const float* x, float* y, std::size_t count) noexcept
{
    std::size_t i = convolveGroups<V, kWideGroup>(c, n, x, y, 0, count);
    i = convolveGroups<V, 3>(c, n, x, y, i, count);
    i = convolveGroups<V, 2>(c, n, x, y, i, count);
    i = convolveGroups<V, 1>(c, n, x, y, i, count);
    for (; i < count; ++i)
        y[i] = dot(c, n, x + i);
}

/** After a block: history[0 .. n-1] takes the last n samples of the stream, oldest first. */
inline void updateHistory(float* history, std::size_t n, const float* in, std::size_t numSamples) noexcept
{
    const std::size_t m = std::min(n, numSamples);
    if (m < n)
        std::memmove(history, history + m, sizeof(float) * (n - m));
    std::memcpy(history + n - m, in + numSamples - m, sizeof(float) * m);
}

/** One block of at least V::lanes samples. c holds the n taps time-reversed, history 2n floats. */
template <typename V>
void processBlock(const float* c, float* history, std::size_t n, const float* in, float* out,
                  std::size_t numSamples) noexcept
{
    // Join the block's start to the history: X = history[0 .. n-1], in[0 ..] = history[n ..].
    const std::size_t copied = std::min(n, numSamples);
    std::memcpy(history + n, in, sizeof(float) * copied);

    // Head: outputs i < min(n - 1, numSamples) reach back before the block. Output i reads
    // history[i + 1 .. i + n], all below n + copied.
    const std::size_t head = std::min(n - 1, numSamples);
    convolve<V>(c, n, history + 1, out, head);

    updateHistory(history, n, in, numSamples);

    // Body: outputs n - 1 .. numSamples - 1 read the block only.
    if (numSamples > n - 1)
        convolve<V>(c, n, in, out + (n - 1), numSamples - (n - 1));
}

} // namespace
} // namespace QLN::fir
