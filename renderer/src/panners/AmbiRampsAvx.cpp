#include "panners/AmbiRamps.h"

#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so. No fused
// multiply-add: each product and sum is rounded as in the four-wide path.
#pragma GCC push_options
#pragma GCC target("avx")

namespace QLN::ambiramps
{
namespace
{

template <bool scaled>
void addOne(const float* input, float* out, int n, float start, float delta, float gain) noexcept
{
    const __m256 startV = _mm256_set1_ps(start);
    const __m256 deltaV = _mm256_set1_ps(delta);
    const __m256 gainV = _mm256_set1_ps(gain);
    const __m256 eight = _mm256_set1_ps(8.0f);
    __m256 index = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); // exact below 2^24
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m256 v =
            _mm256_mul_ps(_mm256_loadu_ps(input + i), _mm256_add_ps(startV, _mm256_mul_ps(deltaV, index)));
        if (scaled)
            v = _mm256_mul_ps(v, gainV);
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), v));
        index = _mm256_add_ps(index, eight);
    }
    addTail<scaled>(input, out, i, n, start, delta, gain);
}

} // namespace

void addAvx(const float* input, float* const* out, int numChannels, int n, const float* starts,
            const float* deltas, float gain) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        if (gain == 1.0f)
            addOne<false>(input, out[c], n, starts[c], deltas[c], gain);
        else
            addOne<true>(input, out[c], n, starts[c], deltas[c], gain);
    }
    _mm256_zeroupper();
}

} // namespace QLN::ambiramps

#pragma GCC pop_options
