#pragma once

#include <immintrin.h>

// The vector types the batched image-source search (rooms/ImageSourceBatchKernels.h) and the reflection
// directions (source/ReflectionDirectionsKernels.h) run on. Every operation is the IEEE operation of the
// scalar code, lane by lane, so each lane gives the scalar code's results bit for bit: no reciprocal or
// square-root estimates, no fused multiply-adds, and comparisons that are false for NaN as in C++.
//
// Sse serves the ordinary sources. Avx is declared only in a source compiled for AVX2, which includes its
// standard headers first, then opens `#pragma GCC target("avx2")`, defines OMBRA_AVX2_TARGET and includes
// this header. Everything here has internal linkage, so copies compiled for different instruction sets
// can never be merged by the linker.
namespace QLN::lanes
{
namespace
{

struct Sse
{
    using Vec = __m128; // also a mask: all bits of a lane set or clear
    static constexpr int count = 4;
    static Vec broadcast(float x) noexcept { return _mm_set1_ps(x); }
    static Vec load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, Vec v) noexcept { _mm_storeu_ps(p, v); }
    /** p[0], p[stride], p[2 stride], ... lane by lane (one wide load of narrow stores just made would wait
        for them). */
    static Vec loadStrided(const float* p, int stride) noexcept
    {
        return _mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]);
    }
    static Vec add(Vec a, Vec b) noexcept { return _mm_add_ps(a, b); }
    static Vec sub(Vec a, Vec b) noexcept { return _mm_sub_ps(a, b); }
    static Vec mul(Vec a, Vec b) noexcept { return _mm_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) noexcept { return _mm_div_ps(a, b); }
    static Vec sqrt(Vec a) noexcept { return _mm_sqrt_ps(a); }
    static Vec abs(Vec a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static Vec negate(Vec a) noexcept { return _mm_xor_ps(_mm_set1_ps(-0.0f), a); }
    static Vec lt(Vec a, Vec b) noexcept { return _mm_cmplt_ps(a, b); }
    static Vec le(Vec a, Vec b) noexcept { return _mm_cmple_ps(a, b); }
    static Vec gt(Vec a, Vec b) noexcept { return _mm_cmpgt_ps(a, b); }
    static Vec ge(Vec a, Vec b) noexcept { return _mm_cmpge_ps(a, b); }
    static Vec eq(Vec a, Vec b) noexcept { return _mm_cmpeq_ps(a, b); }
    /** Lanes where the bit pattern of a minus that of b, as 32-bit integers, is above gap. */
    static Vec bitsAbove(Vec a, Vec b, int gap) noexcept
    {
        const __m128i d = _mm_sub_epi32(_mm_castps_si128(a), _mm_castps_si128(b));
        return _mm_castsi128_ps(_mm_cmpgt_epi32(d, _mm_set1_epi32(gap)));
    }
    static Vec both(Vec a, Vec b) noexcept { return _mm_and_ps(a, b); }
    static Vec either(Vec a, Vec b) noexcept { return _mm_or_ps(a, b); }
    /** a and not b. */
    static Vec without(Vec a, Vec b) noexcept { return _mm_andnot_ps(b, a); }
    /** The lanes of a where mask is set, those of b elsewhere. */
    static Vec select(Vec mask, Vec a, Vec b) noexcept
    {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    }
    static Vec none() noexcept { return _mm_setzero_ps(); }
    /** Lanes 0 to n - 1 set. */
    static Vec first(int n) noexcept
    {
        const __m128i index = _mm_set_epi32(3, 2, 1, 0);
        return _mm_castsi128_ps(_mm_cmplt_epi32(index, _mm_set1_epi32(n)));
    }
    static int bits(Vec mask) noexcept { return _mm_movemask_ps(mask); }
};

#if defined(OMBRA_AVX2_TARGET)
struct Avx
{
    using Vec = __m256;
    static constexpr int count = 8;
    static Vec broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static Vec load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, Vec v) noexcept { _mm256_storeu_ps(p, v); }
    static Vec loadStrided(const float* p, int stride) noexcept
    {
        return _mm256_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride], p[4 * stride], p[5 * stride],
                              p[6 * stride], p[7 * stride]);
    }
    static Vec add(Vec a, Vec b) noexcept { return _mm256_add_ps(a, b); }
    static Vec sub(Vec a, Vec b) noexcept { return _mm256_sub_ps(a, b); }
    static Vec mul(Vec a, Vec b) noexcept { return _mm256_mul_ps(a, b); }
    static Vec div(Vec a, Vec b) noexcept { return _mm256_div_ps(a, b); }
    static Vec sqrt(Vec a) noexcept { return _mm256_sqrt_ps(a); }
    static Vec abs(Vec a) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static Vec negate(Vec a) noexcept { return _mm256_xor_ps(_mm256_set1_ps(-0.0f), a); }
    static Vec lt(Vec a, Vec b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static Vec le(Vec a, Vec b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static Vec gt(Vec a, Vec b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static Vec ge(Vec a, Vec b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static Vec eq(Vec a, Vec b) noexcept { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static Vec bitsAbove(Vec a, Vec b, int gap) noexcept
    {
        const __m256i d = _mm256_sub_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b));
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(gap)));
    }
    static Vec both(Vec a, Vec b) noexcept { return _mm256_and_ps(a, b); }
    static Vec either(Vec a, Vec b) noexcept { return _mm256_or_ps(a, b); }
    static Vec without(Vec a, Vec b) noexcept { return _mm256_andnot_ps(b, a); }
    static Vec select(Vec mask, Vec a, Vec b) noexcept { return _mm256_blendv_ps(b, a, mask); }
    static Vec none() noexcept { return _mm256_setzero_ps(); }
    static Vec first(int n) noexcept
    {
        const __m256i index = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), index));
    }
    static int bits(Vec mask) noexcept { return _mm256_movemask_ps(mask); }
};
#endif

} // namespace
} // namespace QLN::lanes
