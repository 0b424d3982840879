#include "metering/FiniteSamples.h"

#include <xmmintrin.h>

#include <cfloat>
#include <cmath>

namespace QLN
{

void copyFinite(float* destination, const float* source, int numSamples) noexcept
{
    // |x| <= FLT_MAX is false for NaN and both infinities; the comparison's mask keeps the finite samples.
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps(source + i);
        const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(signMask, x), largest);
        _mm_storeu_ps(destination + i, _mm_and_ps(x, finite));
    }
    for (; i < numSamples; ++i)
        destination[i] = std::isfinite(source[i]) ? source[i] : 0.0f;
}

} // namespace QLN
