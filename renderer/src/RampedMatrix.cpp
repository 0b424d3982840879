/*
 * Mixes a set of weighted input signals into one output row, with gains that can move linearly
 * across the block. Where SSE is available, samples are taken eight at a time and a scalar loop
 * finishes the rest; otherwise the scalar loop does the whole block. The terms are only read, so a
 * caller that ramps must move each start to its new gain before the next block.
 */
#include "RampedMatrix.h"

#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace QLN
{

namespace
{

// Renders samples from to n - 1. The index stays relative to the whole block, so a ramp begun by
// the vector loop continues without a step. Needs count >= 1, because term 0 seeds both sums.
void renderScalar(float* out, const RampedTerm* terms, int count, int from, int n, float invN,
                  bool ramping) noexcept
{
    for (int i = from; i < n; ++i)
    {
        float a = terms[0].input[i] * terms[0].start;
        float b = terms[0].input[i] * terms[0].delta;
        for (int e = 1; e < count; ++e)
        {
            a += terms[e].input[i] * terms[e].start;
            b += terms[e].input[i] * terms[e].delta;
        }
        // The ramp position is i / n and stops one step short of 1: with n = 4, start 0.5 and
        // delta 0.4 the gains are 0.5, 0.6, 0.7 and 0.8, and 0.9 is due at the next block's first
        // sample.
        out[i] = ramping ? a + (static_cast<float>(i) * invN) * b : a;
    }
}

} // namespace

// The weighted sum is split into a constant part, sum of x start, and a ramp part, sum of x delta, that is
// scaled by the ramp position once per sample: the same value as weighting each input by its own ramped
// gain, with fewer operations, and a block without changes skips the ramp part entirely.
void renderRampedRow(float* out, const RampedTerm* terms, int count, int n, bool ramping) noexcept
{
    if (n <= 0)
        return;
    // A row without terms is silence; the loops below read terms[0] unconditionally.
    if (count <= 0)
    {
        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    const float invN = 1.0f / static_cast<float>(n);
    int i = 0;
#if defined(__SSE__)
    const __m128 lanes0 = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 lanes1 = _mm_setr_ps(4.0f, 5.0f, 6.0f, 7.0f);
    const __m128 scale = _mm_set1_ps(invN);
    if (ramping)
    {
        for (; i + 8 <= n; i += 8)
        {
            const __m128 g = _mm_set1_ps(terms[0].start);
            const __m128 d = _mm_set1_ps(terms[0].delta);
            // Unaligned loads, so inputs may start at any float.
            const __m128 x0 = _mm_loadu_ps(terms[0].input + i);
            const __m128 x1 = _mm_loadu_ps(terms[0].input + i + 4);
            __m128 a0 = _mm_mul_ps(x0, g), a1 = _mm_mul_ps(x1, g);
            __m128 b0 = _mm_mul_ps(x0, d), b1 = _mm_mul_ps(x1, d);
            for (int e = 1; e < count; ++e)
            {
                const __m128 ge = _mm_set1_ps(terms[e].start);
                const __m128 de = _mm_set1_ps(terms[e].delta);
                const __m128 y0 = _mm_loadu_ps(terms[e].input + i);
                const __m128 y1 = _mm_loadu_ps(terms[e].input + i + 4);
                a0 = _mm_add_ps(a0, _mm_mul_ps(y0, ge));
                a1 = _mm_add_ps(a1, _mm_mul_ps(y1, ge));
                b0 = _mm_add_ps(b0, _mm_mul_ps(y0, de));
                b1 = _mm_add_ps(b1, _mm_mul_ps(y1, de));
            }
            // Positions come from i, not from a running sum, so rounding does not build up: at i =
            // 8 with n = 16, t0 starts at 0.5 and t1 at 0.75.
            const __m128 base = _mm_set1_ps(static_cast<float>(i));
            const __m128 t0 = _mm_mul_ps(_mm_add_ps(base, lanes0), scale);
            const __m128 t1 = _mm_mul_ps(_mm_add_ps(base, lanes1), scale);
            _mm_storeu_ps(out + i, _mm_add_ps(a0, _mm_mul_ps(t0, b0)));
            _mm_storeu_ps(out + i + 4, _mm_add_ps(a1, _mm_mul_ps(t1, b1)));
        }
    }
    else
    {
        // Without ramping, delta has no effect on the output, even when it is not zero.
        for (; i + 8 <= n; i += 8)
        {
            const __m128 g = _mm_set1_ps(terms[0].start);
            __m128 a0 = _mm_mul_ps(_mm_loadu_ps(terms[0].input + i), g);
            __m128 a1 = _mm_mul_ps(_mm_loadu_ps(terms[0].input + i + 4), g);
            for (int e = 1; e < count; ++e)
            {
                const __m128 ge = _mm_set1_ps(terms[e].start);
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(terms[e].input + i), ge));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(terms[e].input + i + 4), ge));
            }
            _mm_storeu_ps(out + i, a0);
            _mm_storeu_ps(out + i + 4, a1);
        }
    }
#endif
    // Takes the samples left over: for n = 19 the vector loop ends at i = 16 and this renders 16
    // to 18.
    renderScalar(out, terms, count, i, n, invN, ramping);
}

} // namespace QLN
