#include "blocks/GainRamp.h"

#include "core/Checks.h"
#include "renderer/Exceptions.h"

namespace QLN
{

namespace
{

AlignedBuffer makeScratch(int maxBufferSize)
{
    checkedBufferSize(maxBufferSize, 607, "GainRamp");
    return AlignedBuffer(maxBufferSize);
}

} // namespace

GainRamp::GainRamp(int maxBufferSize) : scratch(makeScratch(maxBufferSize)) {}

void GainRamp::process(const float* in, float* out, int n) noexcept
{
    const float oldGain = current;
    const float newGain = target;
    previous = oldGain;
    current = newGain;
    processWithGains(oldGain, newGain, in, out, n);
}

void GainRamp::processWithGains(float oldGain, float newGain, const float* in, float* out, int n) noexcept
{
    if (n <= 0)
        return;
    if (oldGain == newGain)
    {
        // A steady gain of 1 in place changes no sample (x * 1 is x).
        if (newGain == 1.0f && in == out)
            return;
        ops.scale(in, newGain, out, static_cast<std::size_t>(n));
        return;
    }
    if (n <= scratch.size())
    {
        float* next = scratch.data();
        ops.scale(in, newGain, next, static_cast<std::size_t>(n));
        ops.scale(in, oldGain, out, static_cast<std::size_t>(n));
        ramp(out, next, n);
        return;
    }
    // A block longer than the scratch (n >= 2): the same arithmetic, one sample at a time.
    const double step = 1.0 / static_cast<double>(n - 1);
    double t = 0.0;
    for (int i = 0; i < n - 1; ++i, t += step)
    {
        const float a = in[i] * oldGain;
        const float b = in[i] * newGain;
        out[i] = (b - a) * static_cast<float>(t) + a;
    }
    out[n - 1] = in[n - 1] * newGain;
}

void GainRamp::ramp(float* a, const float* b, int n) noexcept
{
    if (n <= 0)
        return;
    if (n == 1)
    {
        a[0] = (a[0] + b[0]) * 0.5f;
        return;
    }
    const double step = 1.0 / static_cast<double>(n - 1);
    double t = 0.0;
    for (int i = 0; i < n - 1; ++i, t += step)
        a[i] = (b[i] - a[i]) * static_cast<float>(t) + a[i];
    // t is 1 here; (b - a) * 1 + a can miss b by a rounding, so the last sample takes b itself.
    a[n - 1] = b[n - 1];
}

} // namespace QLN
