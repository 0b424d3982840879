#pragma once

#include <cstddef>
#include <immintrin.h>

// The vector types over which the element-wise kernels (Kernels.h) and the FIR block algorithm
// (FirFilterKernels.h) are written: Vec, lanes, and unaligned load and store, broadcast, mul and add.
//
// Sse serves the ordinary sources. Avx is declared only in a source compiled for AVX2, which includes its
// standard headers first, then opens `#pragma GCC target("avx2")`, defines OMBRA_AVX2_TARGET and includes
// this header. Everything here has internal linkage, as in Kernels.h, so copies compiled for different
// instruction sets can never be merged by the linker.
namespace QLN::simd
{
namespace
{

struct Sse
{
    using Vec = __m128;
    static constexpr std::size_t lanes = 4;
    static __m128 load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) noexcept { _mm_storeu_ps(p, v); }
    static __m128 broadcast(float x) noexcept { return _mm_set1_ps(x); }
    static __m128 mul(__m128 a, __m128 b) noexcept { return _mm_mul_ps(a, b); }
    static __m128 add(__m128 a, __m128 b) noexcept { return _mm_add_ps(a, b); }
};

#if defined(OMBRA_AVX2_TARGET)
struct Avx
{
    using Vec = __m256;
    static constexpr std::size_t lanes = 8;
    static __m256 load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, __m256 v) noexcept { _mm256_storeu_ps(p, v); }
    static __m256 broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static __m256 mul(__m256 a, __m256 b) noexcept { return _mm256_mul_ps(a, b); }
    static __m256 add(__m256 a, __m256 b) noexcept { return _mm256_add_ps(a, b); }
};
#endif

} // namespace
} // namespace QLN::simd
