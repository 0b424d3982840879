#include "dsp/InterpolatedFirstOrder.h"

#include "dsp/VectorMath.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace QLN
{

namespace
{

// Process-wide generator states for the anti-denormal offsets, one for the gliding path and one for
// the fixed path. Sections on different threads share them; relaxed atomics keep that well defined
// (a lost update only changes the offsets).
std::atomic<std::uint32_t> glideGenerator{1u};
std::atomic<std::uint32_t> fixedGenerator{1u};

/** One step of the engine's generator on one of these states: a value in [2, 4). */
float drawUniform2To4(std::atomic<std::uint32_t>& state) noexcept
{
    unsigned s = state.load(std::memory_order_relaxed);
    const float u = nextUniform2To4(s);
    state.store(s, std::memory_order_relaxed);
    return u;
}

int stepsFor(int samples) noexcept
{
    return samples - 1 > 1 ? samples - 1 : 1;
}

} // namespace

InterpolatedFirstOrder::InterpolatedFirstOrder(int lengthSamples) noexcept
{
    length = stepsFor(lengthSamples);
    shortLength = longLength = length;
    invLength = 1.0f / static_cast<float>(length);
}

InterpolatedFirstOrder::InterpolatedFirstOrder(int shortSamples, int longSamples,
                                               float changeThreshold) noexcept
{
    length = shortLength = stepsFor(shortSamples);
    longLength = stepsFor(longSamples);
    invLength = 1.0f / static_cast<float>(length);
    threshold = changeThreshold;
    adaptive = true;
}

void InterpolatedFirstOrder::setTargets(float v1, float v2, float v3, float v4) noexcept
{
    p1.pending = v1;
    p2.pending = v2;
    p3.pending = v3;
    p4.pending = v4;
}

void InterpolatedFirstOrder::update() noexcept
{
    const float oldTarget3 = p3.target;
    for (Parameter* p : {&p1, &p2, &p3, &p4})
    {
        p->start = p->current = p->target;
        p->target = p->pending;
    }
    if (adaptive)
    {
        length = (!first && std::fabs(p3.target - oldTarget3) > threshold) ? longLength : shortLength;
        invLength = 1.0f / static_cast<float>(length);
    }
    first = false;
    countdown = length;
    for (Parameter* p : {&p1, &p2, &p3, &p4})
        p->step = (p->target - p->start) * invLength;
}

void InterpolatedFirstOrder::advance() noexcept
{
    --countdown;
    for (Parameter* p : {&p1, &p2, &p3, &p4})
        p->current += p->step;
    if (countdown < 0)
        update();
}

template <bool glide> void InterpolatedFirstOrder::filter(float* buffer, int numSamples, float u) noexcept
{
    const float headOffsets[3] = {(u + 2.0f) * 2.5e-16f, u * -1.5e-16f, 8e-17f};
    const float pairOffset = (u + 2.0f) * 2.5e-16f;
    const float oddOutputOffset = 8e-17f;
    const float evenOutputOffset = u * -1.5e-16f;

    // Head: the first (n mod 4) samples one at a time.
    const int head = numSamples > 0 ? numSamples % 4 : 0;
    for (int i = 0; i < head; ++i)
    {
        const float a = p2.current;
        const float g = p3.current;
        const float k = p4.current - a * g;
        const float x = buffer[i];
        buffer[i] = g * x + k * s;
        s = x - a * s + headOffsets[i];
        if (std::isnan(s))
            s = 0.0f;
        if (glide)
            advance();
    }

    // Groups of four with the coefficients held: two two-sample state updates per group.
    for (int i = head; i + 4 <= numSamples; i += 4)
    {
        const float a = p2.current;
        const float g = p3.current;
        const float k = p4.current - a * g;
        float* x = buffer + i;
        const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];

        float mid = x0 - a * s;
        x[0] = g * x0 + k * s + oddOutputOffset;
        x[1] = g * x1 + k * mid + evenOutputOffset;
        s = x1 - a * mid + pairOffset;
        if (std::isnan(s))
            s = 0.0f;

        mid = x2 - a * s;
        x[2] = g * x2 + k * s + oddOutputOffset;
        x[3] = g * x3 + k * mid + evenOutputOffset;
        s = x3 - a * mid + pairOffset;
        if (std::isnan(s))
            s = 0.0f;

        if (glide)
            advance();
    }

    // An infinite input leaves an infinite state that the NaN test above does not catch (x - a s stays
    // infinite when a s has the other sign): it must not outlive its block.
    if (!std::isfinite(s))
        s = 0.0f;
}

void InterpolatedFirstOrder::process(float* buffer, int numSamples) noexcept
{
    if (countdown < 0) // only before the first update: later ones come from advance()
    {
        // The first targets are taken at once: gliding up from the zeros of construction would fade the
        // section in, and its owner's first block would lose its start.
        if (first)
            for (Parameter* p : {&p1, &p2, &p3, &p4})
                p->target = p->pending;
        update();
    }
    filter<true>(buffer, numSamples, drawUniform2To4(glideGenerator));
}

void InterpolatedFirstOrder::processFixed(float* buffer, int numSamples) noexcept
{
    filter<false>(buffer, numSamples, drawUniform2To4(fixedGenerator));
}

} // namespace QLN
