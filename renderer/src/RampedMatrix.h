#pragma once

namespace QLN
{

/** One input of an output channel whose gain moves linearly across a block: sample i is weighted
    start + (i x (1 / n)) x delta, so the block begins at start and the next block at start + delta. */
struct RampedTerm
{
    const float* input;
    float start;
    float delta;
};

/** out[i] = sum over the terms of input[i] x (start + i (1 / n) delta) for i < n; with no terms the output
    is silent. ramping false promises that every delta is 0 (the gains are then constant and exact: a
    single term of gain 1 copies its input bit for bit). out may not overlap any input. Allocates
    nothing. */
void renderRampedRow(float* out, const RampedTerm* terms, int count, int n, bool ramping) noexcept;

} // namespace QLN
