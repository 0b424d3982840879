#include "dsp/StatefulFir.h"

#include "ProcessorTest.h"
#include "SimdVectors.h"
#include "StatefulFirKernels.h"
#include "dsp/DspOps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace QLN
{
namespace
{

bool filterPathIsAvx() noexcept
{
    if (firPathCache.load(std::memory_order_relaxed) < 0)
        firPathCache.store(DspOps::hasAvx2(), std::memory_order_relaxed);
    return firPathCache.load(std::memory_order_relaxed) != 0;
}

} // namespace

StatefulFir::StatefulFir(int numTaps)
    : order(std::max(numTaps, 0) - 1), useAvx(filterPathIsAvx()),
      work(order < 0 ? 0 : static_cast<std::size_t>(order) + kChunk, 0.0f)
{
}

void StatefulFir::process(float* out, const float* in, int numSamples, const float* coefficients) noexcept
{
    if (numSamples <= 0)
        return;
    if (order < 0)
    {
        std::fill(out, out + numSamples, 0.0f);
        return;
    }
    if (useAvx)
        processAvx(out, in, numSamples, coefficients);
    else
        processSse(out, in, numSamples, coefficients);
    // The last output sums every input the history keeps (times a tap, 0 times infinity being NaN): a NaN
    // or an infinity among them shows there, and would otherwise reach the outputs of the next call too.
    if (!std::isfinite(out[numSamples - 1]))
        std::fill(work.begin(), work.begin() + order, 0.0f);
}

void StatefulFir::processSse(float* out, const float* in, int numSamples, const float* coefficients) noexcept
{
    sfir::process<simd::Sse, simd::Sse>(work.data(), order, kChunk, coefficients, in, out, numSamples);
}

} // namespace QLN
