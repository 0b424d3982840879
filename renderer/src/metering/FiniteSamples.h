#pragma once

namespace QLN
{

/** Copies numSamples samples from source to destination, writing 0 for every sample that is not a finite
    number (NaN, plus or minus infinity). The two may be the same array. Nothing happens for numSamples <= 0.
    The meters measure what this leaves: a sample that is not a number counts as silence. */
void copyFinite(float* destination, const float* source, int numSamples) noexcept;

} // namespace QLN
