#include "dsp/DspOps.h"

#include <cmath>
#include <cstddef>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "Kernels.h"

namespace QLN
{

void setFlushToZeroAndDenormalsAreZero() noexcept;

namespace
{

struct Avx
{
    static constexpr std::size_t lanes = 8;
    static __m256 load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, __m256 v) noexcept { _mm256_storeu_ps(p, v); }
    static __m256 broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static __m256 mul(__m256 a, __m256 b) noexcept { return _mm256_mul_ps(a, b); }
    static __m256 add(__m256 a, __m256 b) noexcept { return _mm256_add_ps(a, b); }
};

} // namespace

void DspOps::initAvx(DspOps& ops) noexcept
{
    setFlushToZeroAndDenormalsAreZero();
    ops.multiply = kernels::multiply<Avx>;
    ops.scale = kernels::scale<Avx>;
    ops.add = kernels::add<Avx>;
    ops.offset = kernels::offset<Avx>;
    ops.scaleAdd = kernels::scaleAdd<Avx>;
    ops.isSilent = kernels::isSilent;
}

} // namespace QLN

#pragma GCC pop_options
