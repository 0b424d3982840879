#pragma once

#include "data/AmbiBinauralIrs.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/DspOps.h"
#include "dsp/FirFilter.h"

#include <cstdint>
#include <vector>

namespace QLN
{

/** Binaural rendering of one ambisonic order by spherical-harmonic convolution: every harmonic is run
    through the fixed left-ear response of its set, the harmonics of degree m >= 0 are summed into a
    symmetric part S and those of degree m < 0 into an antisymmetric part A, and the ears are
    left = S + A, right = S - A (the head is taken as left-right symmetric).

    A harmonic whose input stays silent is skipped from its second consecutive silent block on; its
    filter history is kept as it was and used again when sound returns. */
class AmbiSphericalConvolution
{
  public:
    /** Builds one filter per harmonic of irs for blocks of up to maxBufferSize samples. The caller
        passes a complete set ((order + 1)^2 non-null responses) and maxBufferSize > 0; anything else
        throws std::invalid_argument. Allocation failure throws std::bad_alloc. */
    AmbiSphericalConvolution(int maxBufferSize, const AmbiBinauralIrs& irs);

    /** Renders numSamples (0 .. maxBufferSize) samples of the (order + 1)^2 input channels into
        binauralOut[0] (left) and binauralOut[1] (right). Allocates nothing. */
    void process(const float* const* ambisonicIn, float* const* binauralOut, int numSamples) noexcept;

    std::uint64_t getOrder() const noexcept { return ambisonicOrder_; }
    int getNumHarmonics() const noexcept { return irs_.numHarmonics; }
    int getMaxBufferSize() const noexcept { return maxBufferSize_; }

  private:
    AmbiBinauralIrs irs_;
    std::uint64_t ambisonicOrder_;
    int maxBufferSize_;
    DspOps ops;
    AlignedBuffer scratch;       // output of one harmonic's filter
    AlignedBuffer antisymmetric; // sum of the filtered harmonics of negative degree
    std::vector<int> silentBlocks;
    std::vector<FirFilter> filters;
};

} // namespace QLN
