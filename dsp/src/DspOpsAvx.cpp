#include "dsp/DspOps.h"

#include <cmath>
#include <cstddef>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")
#define OMBRA_AVX2_TARGET

#include "Kernels.h"
#include "SimdVectors.h"

namespace QLN
{

void DspOps::initAvx(DspOps& ops) noexcept
{
    kernels::fill<simd::Avx>(ops);
}

} // namespace QLN

#pragma GCC pop_options
