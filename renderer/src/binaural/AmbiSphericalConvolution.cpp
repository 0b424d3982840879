/*
 * Filters each ambisonic channel with its own response and mixes the results to two ears.
 * Harmonics with m >= 0 add to a symmetric sum S and those with m < 0 to an antisymmetric sum A;
 * left is S + A and right is S - A, so one filter per harmonic serves both ears. Channels that
 * stay silent are skipped after one more filtered block.
 */
#include "binaural/AmbiSphericalConvolution.h"

#include <cstring>
#include <stdexcept>

namespace QLN
{

namespace
{

const AmbiBinauralIrs& checkedSet(const AmbiBinauralIrs& irs)
{
    // The sign is tested separately because squaring hides it: order -2 with one harmonic would
    // pass the second test. The loop in process() relies on this match to stay within filters.
    if (irs.order < 0 || (irs.order + 1) * (irs.order + 1) != irs.numHarmonics)
        throw std::invalid_argument("AmbiSphericalConvolution: (order + 1)^2 != numHarmonics");
    if (irs.ir == nullptr || irs.irLength == nullptr)
        throw std::invalid_argument("AmbiSphericalConvolution: no responses");
    for (int k = 0; k < irs.numHarmonics; ++k)
        if (irs.ir[k] == nullptr || irs.irLength[k] <= 0)
            throw std::invalid_argument("AmbiSphericalConvolution: missing response");
    return irs;
}

int checkedBufferSize(int maxBufferSize)
{
    if (maxBufferSize <= 0)
        throw std::invalid_argument("AmbiSphericalConvolution: maxBufferSize <= 0");
    return maxBufferSize;
}

} // namespace

AmbiSphericalConvolution::AmbiSphericalConvolution(int maxBufferSize, const AmbiBinauralIrs& irs)
    : irs_(checkedSet(irs)), ambisonicOrder_(static_cast<std::uint64_t>(irs.order)),
      maxBufferSize_(checkedBufferSize(maxBufferSize)), scratch(maxBufferSize), antisymmetric(maxBufferSize),
      silentBlocks(static_cast<std::size_t>(irs.numHarmonics), 0)
{
    scratch.clear();
    antisymmetric.clear();
    // Room is reserved up front so that the filters need not move while the vector grows. Filter k
    // belongs to input channel k.
    filters.reserve(static_cast<std::size_t>(irs_.numHarmonics));
    for (int k = 0; k < irs_.numHarmonics; ++k)
        filters.emplace_back(irs_.ir[k], static_cast<std::size_t>(irs_.irLength[k]));
}

void AmbiSphericalConvolution::process(const float* const* ambisonicIn, float* const* binauralOut,
                                       int numSamples) noexcept
{
    if (ambisonicIn == nullptr || binauralOut == nullptr || numSamples <= 0)
        return;
    // The work buffers hold maxBufferSize_ samples, so a longer block is cut and the remaining
    // output is left untouched.
    if (numSamples > maxBufferSize_)
        numSamples = maxBufferSize_;
    const std::size_t n = static_cast<std::size_t>(numSamples);
    float* left = binauralOut[0];
    float* right = binauralOut[1];
    float* scratchData = scratch.data();
    float* antisymmetricData = antisymmetric.data();

    // left doubles as the accumulator for S. right needs no clearing, because it is written only
    // once, at the end.
    std::memset(left, 0, n * sizeof(float));
    std::memset(antisymmetricData, 0, n * sizeof(float));

    const int order = static_cast<int>(ambisonicOrder_);
    for (int degreeOrder = 0; degreeOrder <= order; ++degreeOrder)
        for (int m = -degreeOrder; m <= degreeOrder; ++m)
        {
            // The ACN index: order 2 with m = -1 gives 4 + 2 - 1 = 5. The loops visit 0 to (order
            // + 1)^2 - 1 in turn.
            const int k = degreeOrder * degreeOrder + degreeOrder + m;
            const float* in = ambisonicIn[k];
            // The counter saturates at 2: "skipped" needs no more, and it can never overflow.
            if (ops.isSilent(in, n))
                silentBlocks[k] = silentBlocks[k] < 2 ? silentBlocks[k] + 1 : 2;
            else
                silentBlocks[k] = 0;
            // The first silent block after sound still runs the filter, so that it rings out.
            if (silentBlocks[k] > 1)
                continue;
            // All harmonics share this buffer, so it is cleared to keep the previous one out of
            // the sum.
            std::memset(scratchData, 0, n * sizeof(float));
            filters[static_cast<std::size_t>(k)].process(in, scratchData, n);
            float* sum = m < 0 ? antisymmetricData : left;
            ops.add(sum, scratchData, sum, n);
        }

    // right = S - A, then left = S + A
    ops.scaleAdd(antisymmetricData, -1.0f, left, right, n);
    // This comes last because it overwrites S. With S = 0.5 and A = 0.2 the ears get 0.7 and 0.3;
    // in the reverse order right would be 0.7 - 0.2 = 0.5.
    ops.add(left, antisymmetricData, left, n);
}

} // namespace QLN
