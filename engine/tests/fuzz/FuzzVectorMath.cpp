// The two vector functions the sample-rate converter uses, for the decoder fuzzers: the DSP library's own
// kernels choose their instruction set by attributes that only the project's compiler reads, and the
// fuzzers test the decoders, not the kernels.
#include "dsp/VectorMath.h"

#include <cmath>

namespace QLN
{

bool allFinite(const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

void copyFinite(float* destination, const float* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        destination[i] = std::isfinite(source[i]) ? source[i] : 0.0f;
}

} // namespace QLN
