#include "dsp/FirFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "FirFilterKernels.h"

namespace QLN
{
namespace
{

struct Avx
{
    using Vec = __m256;
    static constexpr std::size_t lanes = 8;
    static constexpr int wideGroup = 6;
    static __m256 load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, __m256 v) noexcept { _mm256_storeu_ps(p, v); }
    static __m256 broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static __m256 mul(__m256 a, __m256 b) noexcept { return _mm256_mul_ps(a, b); }
    static __m256 add(__m256 a, __m256 b) noexcept { return _mm256_add_ps(a, b); }
};

} // namespace

void FirFilter::processAvx(const float* in, float* out, std::size_t numSamples) noexcept
{
    if (numSamples < Avx::lanes)
    {
        processShort(in, out, numSamples);
        return;
    }
    fir::processBlock<Avx>(coefficients.get(), history.get(), numTaps_, in, out, numSamples);
}

} // namespace QLN

#pragma GCC pop_options
