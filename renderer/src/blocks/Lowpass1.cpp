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

void Lowpass1::process(float* buffer, int n, float rampScale, float amount) noexcept
{
    if (!(amount < 1.0f))
        return;

    // w = base * exp(amount * logRatio) = base^(1 - amount) * 0.99^(amount / 2).
    const float e = (amount > 0.0f ? amount : 0.0f) * logRatio;
    const float w = base * fastExp(e);
    const float w2 = w * w;
    const float w4 = w2 * w2;
    const float w8 = w4 * w4;
    // Square root of the zero-delay-feedback gain g / (1 + g) for the cutoff that w stands for.
    const float target = 1.2533141f * w - 0.35355338f * w2 + 0.10023925f * (w8 * w2);
    const float step = (target - coefficient) * rampScale;

    const float noiseEven = noise[noiseIndex];
    const float noiseOdd = noise[noiseIndex + 1];
    noiseIndex = (noiseIndex + 2) % 16;

    float c = coefficient;
    float s = state;
    for (int i = 0; i < n; ++i)
    {
        c += step;
        const float g = c * c;
        const float v = (buffer[i] - s + ((i & 1) == 0 ? noiseEven : noiseOdd)) * g;
        const float y = v + s;
        s = y + v;
        if (std::isnan(s))
            s = 0.0f;
        buffer[i] = y;
    }
    coefficient = c;
    state = s;
}

} // namespace QLN
