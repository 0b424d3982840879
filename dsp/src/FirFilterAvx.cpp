#include "dsp/FirFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")
#define OMBRA_AVX2_TARGET

#include "FirFilterKernels.h"
#include "SimdVectors.h"

namespace QLN
{

using simd::Avx;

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
