#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

// The StatefulFir pass, written once over the vector types of SimdVectors.h (Vec, lanes, load, store,
// broadcast, mul and add). The SSE and AVX paths instantiate it in their own translation units (the AVX
// one compiled for that instruction set only). Everything here has internal linkage, so copies
// compiled for different instruction sets can never be merged by the linker.
//
// Every output is h[0] * x[k] + h[1] * x[k - 1] + ... summed in ascending tap order with separately
// rounded products, in the vector blocks and in the one-at-a-time outputs alike: the result does not
// depend on the path, the block an output falls in or the partition of the stream into calls.
namespace QLN::sfir
{
namespace
{

/** The main pass computes blocks of kRows x 2 vectors of outputs (see blocks()): 12 sums, 6 loaded
    vectors and 2 broadcast taps fill the 16 vector registers. */
constexpr int kRows = 6;

/** Keeps a loaded vector in a register: without this the compiler folds the load into each
    multiplication that uses it, which loads it again for every product. */
template <typename Vec> inline void inRegister(Vec& v) noexcept
{
    asm("" : "+x"(v));
}

/** y = sum over m < n of h[m] * x[-m], for one output. */
inline float dot(const float* h, int n, const float* x) noexcept
{
    float acc = h[0] * x[0];
    for (int m = 1; m < n; ++m)
        acc = acc + h[m] * x[-m];
    return acc;
}

/** Outputs k, k + 1, ... in blocks of A x B vectors while a whole block fits below count; returns the
    first output not computed.

    Vector B * a + b of a block (outputs k + L * (B * a + b) + lane, L the lane count) adds at step t
    the product of tap t + L * b: that product reads x at k + L * B * a - t + lane, the same for every
    b. So each step loads A vectors and broadcasts B taps for A * B products, where a plain loop over
    the taps would load a vector for each product. The vectors with b > 0 run L * b steps ahead; each
    one still takes its taps one by one in ascending order. The sums start at -0, to which adding the
    first product gives exactly that product. */
template <typename V, int A, int B>
int blocks(const float* h, int n, const float* x, float* y, int k, int count) noexcept
{
    constexpr int L = static_cast<int>(V::lanes);
    constexpr int width = A * B * L;
    constexpr int lead = (B - 1) * L; // steps the last column runs ahead of the first
    for (; k + width <= count; k += width)
    {
        const float* xk = x + k;
        typename V::Vec acc[A][B];
        const auto minusZero = V::broadcast(-0.0f);
#pragma GCC unroll 16
        for (int a = 0; a < A; ++a)
#pragma GCC unroll 16
            for (int b = 0; b < B; ++b)
                acc[a][b] = minusZero;

        // A step where some taps t + L * b lie outside 0 .. n - 1: those products are left out.
        const auto edgeStep = [&](int t)
        {
#pragma GCC unroll 16
            for (int a = 0; a < A; ++a)
            {
                auto xa = V::load(xk + L * B * a - t);
                inRegister(xa);
#pragma GCC unroll 16
                for (int b = 0; b < B; ++b)
                {
                    const int m = t + L * b;
                    if (m >= 0 && m < n)
                        acc[a][b] = V::add(acc[a][b], V::mul(V::broadcast(h[m]), xa));
                }
            }
        };

        int t = -lead;
        for (; t < 0; ++t)
            edgeStep(t);
        // Every tap lies inside for 0 <= t < n - lead.
        for (const int allInside = n - lead; t < allInside; ++t)
        {
            typename V::Vec hb[B];
#pragma GCC unroll 16
            for (int b = 0; b < B; ++b)
                hb[b] = V::broadcast(h[t + L * b]);
#pragma GCC unroll 16
            for (int a = 0; a < A; ++a)
            {
                auto xa = V::load(xk + L * B * a - t);
                inRegister(xa);
#pragma GCC unroll 16
                for (int b = 0; b < B; ++b)
                    acc[a][b] = V::add(acc[a][b], V::mul(hb[b], xa));
            }
        }
        for (; t < n; ++t)
            edgeStep(t);

#pragma GCC unroll 16
        for (int a = 0; a < A; ++a)
#pragma GCC unroll 16
            for (int b = 0; b < B; ++b)
                V::store(y + k + L * (B * a + b), acc[a][b]);
    }
    return k;
}

/** y[k] = sum over m < n of h[m] * x[k - m] for k < count; reads x[1 - n .. count - 1] only. V is the
    path's vector; Narrow a vector of half its width (or V itself), used for one group before the
    one-at-a-time outputs. */
template <typename V, typename Narrow>
void filter(const float* h, int n, const float* x, float* y, int count) noexcept
{
    int k = blocks<V, kRows, 2>(h, n, x, y, 0, count);
    // Fewer than 2 kRows vectors are left: one smaller block takes all pairs of them.
    static_assert(kRows == 6, "the smaller blocks below cover 1 to 5 rows");
    k = blocks<V, 5, 2>(h, n, x, y, k, count);
    k = blocks<V, 4, 2>(h, n, x, y, k, count);
    k = blocks<V, 3, 2>(h, n, x, y, k, count);
    k = blocks<V, 2, 2>(h, n, x, y, k, count);
    k = blocks<V, 1, 2>(h, n, x, y, k, count);
    k = blocks<V, 1, 1>(h, n, x, y, k, count);
    k = blocks<Narrow, 1, 1>(h, n, x, y, k, count);
    for (; k < count; ++k)
        y[k] = dot(h, n, x + k);
}

/** One call of the filter. work holds order history samples, oldest first, followed by room for
    chunk inputs; on return its history holds the last order samples of the stream. out may equal in:
    each chunk is copied into work before its outputs are written. */
template <typename V, typename Narrow>
void process(float* work, int order, int chunk, const float* h, const float* in, float* out,
             int numSamples) noexcept
{
    float* x = work + order; // x[-order .. -1] is the history
    const auto historyBytes = sizeof(float) * static_cast<std::size_t>(order);
    for (int pos = 0; pos < numSamples;)
    {
        const int count = std::min(chunk, numSamples - pos);
        std::memcpy(x, in + pos, sizeof(float) * static_cast<std::size_t>(count));
        filter<V, Narrow>(h, order + 1, x, out + pos, count);
        // The last order samples of history and chunk become the history (part of it the old history
        // when the chunk is shorter).
        std::memmove(work, work + count, historyBytes);
        pos += count;
    }
}

} // namespace
} // namespace QLN::sfir
