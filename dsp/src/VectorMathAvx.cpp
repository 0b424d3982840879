#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace QLN::detail
{

/** The first n - n % 32 values of x summed in eight lanes (four sums side by side, so that the additions do
    not wait for each other); done receives that count. True when the sum is finite, which it is whenever
    none of the values is NaN or infinite (and only then, unless finite values overflow it). */
bool finiteSumAvx(const float* x, int n, int& done) noexcept
{
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    int i = 0;
    for (; i + 32 <= n; i += 32)
    {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(x + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(x + i + 8));
        s2 = _mm256_add_ps(s2, _mm256_loadu_ps(x + i + 16));
        s3 = _mm256_add_ps(s3, _mm256_loadu_ps(x + i + 24));
    }
    done = i;
    const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    const __m256 zeroIfFinite = _mm256_sub_ps(s, s); // NaN in a lane that is not finite
    return _mm256_movemask_ps(_mm256_cmp_ps(zeroIfFinite, zeroIfFinite, _CMP_UNORD_Q)) == 0;
}

} // namespace QLN::detail

#pragma GCC pop_options
