#include "blocks/Lowpass1.h"

#include "core/Checks.h"
#include "dsp/VectorMath.h"
#include "renderer/Exceptions.h"

#include <cmath>

namespace QLN
{

Lowpass1::Lowpass1(float sampleRate, float cutoff)
{
    checkedSampleRate(sampleRate, 937, "Lowpass1");
    float fn = cutoff / sampleRate;
    if (!(fn > 5e-5f))
        fn = 5e-5f;
    if (!(fn < 0.495f))
        fn = 0.495f;
    base = std::sqrt(2.0f * fn);
    logRatio = 0.5f * std::log(0.99f) - std::log(base);
    fillAntiDenormal(noise, 16);
}

bool Lowpass1::prepare(float amount, float rampScale, Lane& lane) noexcept
{
    if (!(amount < 1.0f))
        return false;
    // w = base * exp(amount * logRatio) = base^(1 - amount) * 0.99^(amount / 2).
    const float e = (amount > 0.0f ? amount : 0.0f) * logRatio;
    const float w = base * fastExp(e);
    const float w2 = w * w;
    const float w4 = w2 * w2;
    const float w8 = w4 * w4;
    // Square root of the zero-delay-feedback gain g / (1 + g) for the cutoff that w stands for.
    const float target = 1.2533141f * w - 0.35355338f * w2 + 0.10023925f * (w8 * w2);
    lane.filter = this;
    lane.step = (target - coefficient) * rampScale;
    lane.noiseEven = noise[noiseIndex];
    lane.noiseOdd = noise[noiseIndex + 1];
    noiseIndex = (noiseIndex + 2) % 16;
    return true;
}

template <int L> void Lowpass1::run(const Lane* lanes, int n) noexcept
{
    float c[L], s[L];
    for (int l = 0; l < L; ++l)
    {
        c[l] = lanes[l].filter->coefficient;
        s[l] = lanes[l].filter->state;
    }
    for (int i = 0; i < n; ++i)
    {
        for (int l = 0; l < L; ++l)
        {
            const Lane& lane = lanes[l];
            c[l] += lane.step;
            const float g = c[l] * c[l];
            const float v = (lane.buffer[i] - s[l] + ((i & 1) == 0 ? lane.noiseEven : lane.noiseOdd)) * g;
            const float y = v + s[l];
            s[l] = y + v;
            if (std::isnan(s[l]))
                s[l] = 0.0f;
            lane.buffer[i] = y;
        }
    }
    for (int l = 0; l < L; ++l)
    {
        lanes[l].filter->coefficient = c[l];
        // An infinite last sample leaves an infinite state that the NaN test has not caught yet: the next
        // block starts from rest instead.
        lanes[l].filter->state = std::isfinite(s[l]) ? s[l] : 0.0f;
    }
}

void Lowpass1::process(float* buffer, int n, float rampScale, float amount) noexcept
{
    Lowpass1* self = this;
    processGroup(&self, &buffer, &amount, 1, n, rampScale);
}

void Lowpass1::processGroup(Lowpass1* const* filters, float* const* buffers, const float* amounts, int count,
                            int n, float rampScale) noexcept
{
    Lane lanes[kGroupSize];
    int numLanes = 0;
    // One instance per group size, so that each lane count runs its recursions fully unrolled.
    static constexpr void (*kRuns[kGroupSize + 1])(const Lane*, int) = {nullptr, &run<1>, &run<2>, &run<3>,
                                                                        &run<4>};
    const auto flush = [&]
    {
        if (numLanes > 0)
            kRuns[numLanes](lanes, n);
        numLanes = 0;
    };
    for (int k = 0; k < count; ++k)
    {
        Lane& lane = lanes[numLanes];
        lane.buffer = buffers[k];
        if (filters[k]->prepare(amounts[k], rampScale, lane) && ++numLanes == kGroupSize)
            flush();
    }
    flush();
}

} // namespace QLN
