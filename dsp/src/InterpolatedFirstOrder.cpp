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

/** A NaN state becomes 0. Written as a branch that is never taken in practice: a select would put its
    moves and compare on the recursion's critical path, twice a group. */
inline void clearIfNan(float& s) noexcept
{
    if (__builtin_expect(std::isnan(s), 0))
    {
        asm volatile(""); // keeps the compiler from turning the branch into a select
        s = 0.0f;
    }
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

InterpolatedFirstOrder::Offsets::Offsets(float u) noexcept
    : head{(u + 2.0f) * 2.5e-16f, u * -1.5e-16f, 8e-17f}, pair((u + 2.0f) * 2.5e-16f), odd(8e-17f),
      even(u * -1.5e-16f)
{
}

/** One sample of the head (the first n mod 4 samples of a call), each with its own step. */
template <bool glide> inline void InterpolatedFirstOrder::headSample(float* x, float offset) noexcept
{
    const float a = p2.current;
    const float g = p3.current;
    const float k = p4.current - a * g;
    const float in = *x;
    *x = g * in + k * s;
    s = in - a * s + offset;
    clearIfNan(s);
    if (glide)
        advance();
}

/** Four samples with the coefficients held: two two-sample state updates, then one step. The state is
    passed apart from the section so that a caller can keep it in a register. */
template <bool glide>
inline void InterpolatedFirstOrder::group(float* x, const Offsets& o, float& state) noexcept
{
    const float a = p2.current;
    const float g = p3.current;
    const float k = p4.current - a * g;
    const float x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];

    float s = state;
    float mid = x0 - a * s;
    x[0] = g * x0 + k * s + o.odd;
    x[1] = g * x1 + k * mid + o.even;
    s = x1 - a * mid + o.pair;
    clearIfNan(s);

    mid = x2 - a * s;
    x[2] = g * x2 + k * s + o.odd;
    x[3] = g * x3 + k * mid + o.even;
    s = x3 - a * mid + o.pair;
    clearIfNan(s);
    state = s;

    if (glide)
        advance();
}

void InterpolatedFirstOrder::clearInfiniteState() noexcept
{
    // An infinite input leaves an infinite state that the NaN test does not catch (x - a s stays infinite
    // when a s has the other sign): it must not outlive its block.
    if (!std::isfinite(s))
        s = 0.0f;
}

/** The sections run in lockstep, so that their independent recursions overlap; a section's samples see
    exactly the operations of a pass of its own. */
template <bool glide, int N>
void InterpolatedFirstOrder::filter(InterpolatedFirstOrder* const (&sections)[N], float* const (&buffers)[N],
                                    const Offsets (&offsets)[N], int numSamples) noexcept
{
    // Head: the first (n mod 4) samples one at a time.
    const int head = numSamples > 0 ? numSamples % 4 : 0;
    for (int i = 0; i < head; ++i)
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
            sections[k]->template headSample<glide>(buffers[k] + i, offsets[k].head[i]);

    // The states stay in registers; the coefficients, read once per group, are read from the sections.
    float state[N];
    for (int k = 0; k < N; ++k)
        state[k] = sections[k]->s;
    for (int i = head; i + 4 <= numSamples; i += 4)
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
            sections[k]->template group<glide>(buffers[k] + i, offsets[k], state[k]);
    for (int k = 0; k < N; ++k)
        sections[k]->s = state[k];
    for (int k = 0; k < N; ++k)
        sections[k]->clearInfiniteState();
}

void InterpolatedFirstOrder::prepareGlide() noexcept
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
}

void InterpolatedFirstOrder::process(float* buffer, int numSamples) noexcept
{
    prepareGlide();
    InterpolatedFirstOrder* const sections[1] = {this};
    float* const buffers[1] = {buffer};
    const Offsets offsets[1] = {Offsets(drawUniform2To4(glideGenerator))};
    filter<true, 1>(sections, buffers, offsets, numSamples);
}

void InterpolatedFirstOrder::processFixed(float* buffer, int numSamples) noexcept
{
    InterpolatedFirstOrder* const sections[1] = {this};
    float* const buffers[1] = {buffer};
    const Offsets offsets[1] = {Offsets(drawUniform2To4(fixedGenerator))};
    filter<false, 1>(sections, buffers, offsets, numSamples);
}

template <int N> void InterpolatedFirstOrder::processTogether(const Lane (&lanes)[N], int numSamples) noexcept
{
    static_assert(N == 2 || N == 4, "two or four sections");
    // Each section takes its first targets and its offsets in the order the calls in turn would.
    const auto start = [&lanes](int k)
    {
        lanes[k].section->prepareGlide();
        return Offsets(drawUniform2To4(glideGenerator));
    };
    InterpolatedFirstOrder* sections[N];
    float* buffers[N];
    for (int k = 0; k < N; ++k)
    {
        sections[k] = lanes[k].section;
        buffers[k] = lanes[k].buffer;
    }
    if constexpr (N == 2)
    {
        const Offsets offsets[2] = {start(0), start(1)};
        filter<true, 2>(sections, buffers, offsets, numSamples);
    }
    else
    {
        const Offsets offsets[4] = {start(0), start(1), start(2), start(3)};
        filter<true, 4>(sections, buffers, offsets, numSamples);
    }
}

template void InterpolatedFirstOrder::processTogether<2>(const Lane (&)[2], int) noexcept;
template void InterpolatedFirstOrder::processTogether<4>(const Lane (&)[4], int) noexcept;

} // namespace QLN
