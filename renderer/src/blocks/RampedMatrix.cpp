#include "blocks/RampedMatrix.h"

#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace QLN
{

namespace
{

void renderScalar(float* out, const RampedTerm* terms, int count, int from, int n, float invN, bool ramping,
                  bool accumulate) noexcept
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
        const float value = ramping ? a + (static_cast<float>(i) * invN) * b : a;
        out[i] = accumulate ? out[i] + value : value;
    }
}

#if defined(__SSE__)
inline void store(float* out, __m128 value, bool accumulate) noexcept
{
    _mm_storeu_ps(out, accumulate ? _mm_add_ps(_mm_loadu_ps(out), value) : value);
}

/** Samples i to i + 4 Groups - 1, ramped: the two sums of each group of four are kept in registers over
    all terms. */
template <int Groups>
inline void rampedGroups(float* out, const RampedTerm* terms, int count, int i, __m128 scale,
                         bool accumulate) noexcept
{
    __m128 a[Groups];
    __m128 b[Groups];
    const __m128 g = _mm_set1_ps(terms[0].start);
    const __m128 d = _mm_set1_ps(terms[0].delta);
#pragma GCC unroll 4
    for (int k = 0; k < Groups; ++k)
    {
        const __m128 x = _mm_loadu_ps(terms[0].input + i + 4 * k);
        a[k] = _mm_mul_ps(x, g);
        b[k] = _mm_mul_ps(x, d);
    }
    for (int e = 1; e < count; ++e)
    {
        const __m128 ge = _mm_set1_ps(terms[e].start);
        const __m128 de = _mm_set1_ps(terms[e].delta);
#pragma GCC unroll 4
        for (int k = 0; k < Groups; ++k)
        {
            const __m128 y = _mm_loadu_ps(terms[e].input + i + 4 * k);
            a[k] = _mm_add_ps(a[k], _mm_mul_ps(y, ge));
            b[k] = _mm_add_ps(b[k], _mm_mul_ps(y, de));
        }
    }
    // Sample positions are whole numbers, exact in float, so every lane weights as the scalar tail does.
    const __m128 base = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
#pragma GCC unroll 4
    for (int k = 0; k < Groups; ++k)
    {
        const __m128 t = _mm_mul_ps(_mm_add_ps(base, _mm_set1_ps(4.0f * static_cast<float>(k))), scale);
        store(out + i + 4 * k, _mm_add_ps(a[k], _mm_mul_ps(t, b[k])), accumulate);
    }
}

/** Samples i to i + 4 Groups - 1 with constant gains. */
template <int Groups>
inline void constantGroups(float* out, const RampedTerm* terms, int count, int i, bool accumulate) noexcept
{
    __m128 a[Groups];
    const __m128 g = _mm_set1_ps(terms[0].start);
#pragma GCC unroll 4
    for (int k = 0; k < Groups; ++k)
        a[k] = _mm_mul_ps(_mm_loadu_ps(terms[0].input + i + 4 * k), g);
    for (int e = 1; e < count; ++e)
    {
        const __m128 ge = _mm_set1_ps(terms[e].start);
#pragma GCC unroll 4
        for (int k = 0; k < Groups; ++k)
            a[k] = _mm_add_ps(a[k], _mm_mul_ps(_mm_loadu_ps(terms[e].input + i + 4 * k), ge));
    }
#pragma GCC unroll 4
    for (int k = 0; k < Groups; ++k)
        store(out + i + 4 * k, a[k], accumulate);
}
#endif

} // namespace

// The weighted sum is split into a constant part, sum of x start, and a ramp part, sum of x delta, that is
// scaled by the ramp position once per sample: the same value as weighting each input by its own ramped
// gain, with fewer operations, and a block without changes skips the ramp part entirely.
void renderRampedRow(float* out, const RampedTerm* terms, int count, int n, bool ramping,
                     bool accumulate) noexcept
{
    if (n <= 0)
        return;
    if (count <= 0)
    {
        if (!accumulate)
            std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    const float invN = 1.0f / static_cast<float>(n);
    int i = 0;
#if defined(__SSE__)
    const __m128 scale = _mm_set1_ps(invN);
    if (ramping)
    {
        for (; i + 16 <= n; i += 16)
            rampedGroups<4>(out, terms, count, i, scale, accumulate);
        for (; i + 4 <= n; i += 4)
            rampedGroups<1>(out, terms, count, i, scale, accumulate);
    }
    else
    {
        for (; i + 16 <= n; i += 16)
            constantGroups<4>(out, terms, count, i, accumulate);
        for (; i + 4 <= n; i += 4)
            constantGroups<1>(out, terms, count, i, accumulate);
    }
#endif
    renderScalar(out, terms, count, i, n, invN, ramping, accumulate);
}

void renderRampedGains(float* out, const float* const* inputs, const float* from, const float* to, int first,
                       int end, int n, bool accumulate) noexcept
{
    constexpr int kMaxTerms = 16;
    RampedTerm terms[kMaxTerms];
    int count = 0;
    bool ramping = false;
    for (int c = first; c < end && count < kMaxTerms; ++c)
    {
        if (from[c] == 0.0f && to[c] == 0.0f)
            continue;
        const float delta = to[c] - from[c];
        ramping = ramping || delta != 0.0f;
        terms[count++] = RampedTerm{inputs[c], from[c], delta};
    }
    renderRampedRow(out, terms, count, n, ramping, accumulate);
}

} // namespace QLN
