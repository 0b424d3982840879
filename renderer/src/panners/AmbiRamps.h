#pragma once

namespace QLN::ambiramps
{

/** For each of numChannels channels c: out[c][i] += input[i] * (starts[c] + deltas[c] * i), times gain
    unless gain is 1, for n samples; every product rounded one by one as the four-wide path rounds it, so
    that both give the same sums. Eight samples at a time: call only where DspOps::hasAvx2() said so. */
void addAvx(const float* input, float* const* out, int numChannels, int n, const float* starts,
            const float* deltas, float gain) noexcept;

} // namespace QLN::ambiramps
