/*
 * Fills the table with the shared kernel templates instantiated for SSE.
 */
#include "Kernels.h"
#include "SimdVectors.h"
#include "dsp/DspOps.h"

namespace QLN
{

void DspOps::initSse(DspOps& ops) noexcept
{
    kernels::fill<simd::Sse>(ops);
}

} // namespace QLN
