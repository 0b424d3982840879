#include "dsp/StatefulFir.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")
#define OMBRA_AVX2_TARGET

#include "SimdVectors.h"
#include "StatefulFirKernels.h"

namespace QLN
{

void StatefulFir::processAvx(float* out, const float* in, int numSamples, const float* coefficients) noexcept
{
    // Outputs left over after the 256-bit groups take one 128-bit group before the last few.
    sfir::process<simd::Avx, simd::Sse>(work.data(), order, kChunk, coefficients, in, out, numSamples);
}

} // namespace QLN

#pragma GCC pop_options
