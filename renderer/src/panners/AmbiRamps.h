#pragma once

namespace QLN::ambiramps
{

/** out[i] += input[i] * (start + delta * i), times gain when scaled, for i from `from` up to n, one sample
    at a time: the tail after the wide loops of both paths, rounded as they round it. */
template <bool scaled>
inline void addTail(const float* input, float* out, int from, int n, float start, float delta,
                    float gain) noexcept
{
    for (int i = from; i < n; ++i)
    {
        float v = input[i] * (start + delta * static_cast<float>(i));
        if (scaled)
            v = v * gain;
        out[i] = out[i] + v;
    }
}

/** For each of numChannels channels c: out[c][i] += input[i] * (starts[c] + deltas[c] * i), times gain
    unless gain is 1, for n samples; every product rounded one by one as the four-wide path rounds it, so
    that both give the same sums. Eight samples at a time: call only where DspOps::hasAvx2() said so. */
void addAvx(const float* input, float* const* out, int numChannels, int n, const float* starts,
            const float* deltas, float gain) noexcept;

} // namespace QLN::ambiramps
