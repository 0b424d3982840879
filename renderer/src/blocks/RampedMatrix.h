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

/** out[i] = sum over the terms of input[i] x (start + i (1 / n) delta) for i < n (added into out[i] with
    accumulate); with no terms the output is silent (or untouched). ramping false promises that every delta
    is 0 (the gains are then constant and exact: a single term of gain 1 copies its input bit for bit). out
    may not overlap any input. Allocates nothing. */
void renderRampedRow(float* out, const RampedTerm* terms, int count, int n, bool ramping,
                     bool accumulate = false) noexcept;

/** One row of a gain matrix ramped across a block: the terms are the columns c in [first, end) of the row,
    gain from[c] at the block's start moving to to[c], read from inputs[c]; columns where both gains are 0
    are left out. With accumulate the row is added into out, otherwise it replaces it. At most 16 columns.
    Allocates nothing. */
void renderRampedGains(float* out, const float* const* inputs, const float* from, const float* to, int first,
                       int end, int n, bool accumulate) noexcept;

} // namespace QLN
