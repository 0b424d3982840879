#include "dsp/FirFilter.h"

#include "FirFilterKernels.h"
#include "ProcessorTest.h"
#include "SimdVectors.h"
#include "dsp/DspOps.h"
#include "platform/AlignedAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace QLN
{

using simd::Sse;

namespace
{

// The block paths need at least 8 taps: processShort takes blocks of up to 7 samples into the second
// half of the history.
constexpr std::size_t kMinTaps = 8;

void freeFloats(float* p)
{
    Platform::alignedFree(p);
}

std::unique_ptr<float[], void (*)(float*)> allocateFloats(std::size_t count)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float))
        throw std::bad_alloc();
    auto* p = static_cast<float*>(Platform::alignedMalloc(sizeof(float) * count, 64));
    if (p == nullptr)
        throw std::bad_alloc();
    return {p, freeFloats};
}

std::size_t checkedTaps(std::size_t numTaps)
{
    if (numTaps > std::numeric_limits<std::size_t>::max() / 2)
        throw std::bad_alloc(); // the history holds twice the taps
    return std::max(numTaps, kMinTaps);
}

bool filterPathIsAvx() noexcept
{
    if (firPathCache.load(std::memory_order_relaxed) < 0)
        firPathCache.store(DspOps::hasAvx2(), std::memory_order_relaxed);
    return firPathCache.load(std::memory_order_relaxed) != 0;
}

} // namespace

FirFilter::FirFilter(std::size_t numTaps)
    : useAvx(filterPathIsAvx()), numTaps_(checkedTaps(numTaps)), coefficients(allocateFloats(numTaps_)),
      history(allocateFloats(2 * numTaps_))
{
    reset();
}

FirFilter::FirFilter(const float* impulseResponse, std::size_t numTaps) : FirFilter(numTaps)
{
    setImpulseResponse(impulseResponse, numTaps);
}

void FirFilter::clear() noexcept
{
    std::memset(coefficients.get(), 0, sizeof(float) * numTaps_);
    std::memset(history.get(), 0, sizeof(float) * 2 * numTaps_);
}

void FirFilter::reset() noexcept
{
    clear();
    coefficients[numTaps_ - 1] = 1.0f;
}

void FirFilter::setImpulseResponse(const float* impulseResponse, std::size_t numSamples) noexcept
{
    clear();
    loadCoefficients(impulseResponse, numSamples);
}

void FirFilter::loadCoefficients(const float* impulseResponse, std::size_t numSamples) noexcept
{
    if (impulseResponse == nullptr)
        return;
    // A response longer than the filter is cut to its length rather than written past the array.
    const std::size_t count = std::min(numSamples, numTaps_);
    for (std::size_t k = 0; k < count; ++k)
        coefficients[numTaps_ - 1 - k] = impulseResponse[k];
}

void FirFilter::process(const float* in, float* out, std::size_t numSamples) noexcept
{
    if (useAvx)
        processAvx(in, out, numSamples);
    else
        processGeneric(in, out, numSamples);
    recoverHistory(out, numSamples);
}

void FirFilter::recoverHistory(const float* out, std::size_t numSamples) noexcept
{
    // The last output sums every input the history keeps (times a tap, 0 times infinity being NaN): a NaN
    // or an infinity among them shows there, and would otherwise reach the outputs of the next block too.
    if (numSamples > 0 && !std::isfinite(out[numSamples - 1]))
        std::memset(history.get(), 0, sizeof(float) * 2 * numTaps_);
}

void FirFilter::processShort(const float* in, float* out, std::size_t numSamples) noexcept
{
    const std::size_t n = numTaps_;
    if (numSamples >= kMinTaps)
    {
        // Longer blocks would not fit the history's second half; the block path handles them.
        process(in, out, numSamples);
        return;
    }
    float* h = history.get();
    std::memcpy(h + n, in, sizeof(float) * numSamples);
    for (std::size_t i = 0; i < numSamples; ++i)
        out[i] = fir::dot(coefficients.get(), n, h + i + 1);
    fir::updateHistory(h, n, in, numSamples);
    recoverHistory(out, numSamples);
}

void FirFilter::processGeneric(const float* in, float* out, std::size_t numSamples) noexcept
{
    if (numSamples < Sse::lanes)
    {
        processShort(in, out, numSamples);
        return;
    }
    fir::processBlock<Sse>(coefficients.get(), history.get(), numTaps_, in, out, numSamples);
}

} // namespace QLN
