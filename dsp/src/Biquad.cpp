/*
 * Runs a second-order recursive filter over blocks and computes its coefficients for eight
 * response shapes. setType() picks the formula and clears coefficients and state, so it comes
 * before design(), whose result passes through store(). A new set replaces the old one only if its
 * poles lie inside the unit circle; otherwise the call returns false and the previous set stays.
 * process() carries two past inputs and outputs between blocks, and design() leaves them in place.
 */
#include "dsp/Biquad.h"

#include "dsp/EngineMath.h"

#include <cmath>

namespace QLN
{

namespace
{

/** Angular frequency, cosine, sine and bandwidth term shared by every design. */
struct DesignTerms
{
    float c;
    float s;
    float alpha;
};

// At 12000 Hz, q 0.5 and a rate of 48000, omega is pi / 2, so c is about 0, s about 1 and alpha
// about 1. A q of 0 makes alpha infinite or NaN, and store() then refuses the design.
DesignTerms designTerms(float frequency, float q, float sampleRate) noexcept
{
    const float omega =
        static_cast<float>(kTwoPi * static_cast<double>(frequency) / static_cast<double>(sampleRate));
    DesignTerms t;
    t.c = std::cos(omega);
    t.s = std::sin(omega);
    t.alpha = t.s / (2.0f * q);
    return t;
}

/** Shelf and peaking amplitude: 10^(gain / 40). */
float shelfAmplitude(float gainDb) noexcept
{
    return std::pow(10.0f, gainDb / 40.0f);
}

} // namespace

Biquad::Biquad(float rate, int type) noexcept
{
    setType(rate, type);
}

Biquad::Biquad(float na0, float na1, float na2, float nb0, float nb1, float nb2) noexcept
{
    setCoefficients(na0, na1, na2, nb0, nb1, nb2);
}

bool Biquad::setType(float rate, int type) noexcept
{
    // The position is the type number, 0 for lowpass up to 7 for allpass, so a reorder changes
    // what callers get; the range test below must match the length.
    static constexpr DesignFunction designs[] = {
        &Biquad::designLowpass,   &Biquad::designHighpass, &Biquad::designBandpass, &Biquad::designLowShelf,
        &Biquad::designHighShelf, &Biquad::designPeaking,  &Biquad::designNotch,    &Biquad::designAllpass,
    };

    sampleRate = rate;
    designFunction = (type >= 0 && type < 8) ? designs[type] : nullptr;

    const bool ok = polesInsideUnitCircle(0.0f, 0.0f);
    a0 = 1.0f;
    a1 = a2 = 0.0f;
    b0 = b1 = b2 = 0.0f;
    x1 = x2 = 0.0f;
    y1 = y2 = 0.0f;
    return ok;
}

bool Biquad::design(float frequency, float q, float gainDb) noexcept
{
    if (designFunction == nullptr)
        return false;
    return (this->*designFunction)(frequency, q, gainDb);
}

// The set must already be divided by its leading coefficient: the pole test and process() use a1
// and a2 as they are and leave a0 out.
bool Biquad::setCoefficients(float na0, float na1, float na2, float nb0, float nb1, float nb2) noexcept
{
    if (!polesInsideUnitCircle(na1, na2))
        return false;
    a0 = na0;
    a1 = na1;
    a2 = na2;
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    return true;
}

void Biquad::process(const float* in, float* out, int numSamples) noexcept
{
    float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;

    // One sample: the input is read before the output is written, so in may equal out.
    auto tick = [&](int i) noexcept
    {
        const float x = in[i];
        const float y = c0 * x + c1 * sx1 + c2 * sx2 - d1 * sy1 - d2 * sy2;
        sx2 = sx1;
        sx1 = x;
        sy2 = sy1;
        sy1 = y;
        out[i] = y;
    };

    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        tick(i);
        tick(i + 1);
        tick(i + 2);
        tick(i + 3);
    }
    for (; i < numSamples; ++i)
        tick(i);

    // A sample that is not a number stays in the state for good (the recursion feeds it back): the state
    // starts the next block from rest instead.
    if (!(std::isfinite(sx1) && std::isfinite(sx2) && std::isfinite(sy1) && std::isfinite(sy2)))
        sx1 = sx2 = sy1 = sy2 = 0.0f;
    x1 = sx1;
    x2 = sx2;
    y1 = sy1;
    y2 = sy2;
}

bool Biquad::polesInsideUnitCircle(float a1f, float a2f) noexcept
{
    // Roots of z² + a1·z + a2. Every comparison with NaN is false, so non-finite sets fail.
    const double pa1 = a1f;
    const double pa2 = a2f;
    const double d = pa1 * pa1 - 4.0 * pa2;
    if (d < 0.0)
    {
        // Complex pair: |p|² = (a1/2)² + (√−D / 2)² = a2, taken directly so that a pair on the
        // circle is not let through by rounding.
        return pa2 < 1.0;
    }
    // Only a NaN takes this return, since a negative d has already left above.
    if (!(d >= 0.0))
        return false;
    // Real poles: both must be inside, not only the one of larger sign.
    const double root = std::sqrt(d);
    // For a1 = -1.5 and a2 = 0.5, d is 0.25 and root 0.5, so the poles are 0.5 and 1; the second
    // lies on the circle and the set is refused.
    const double p1 = (-pa1 - root) / 2.0;
    const double p2 = (-pa1 + root) / 2.0;
    return std::fabs(p1) < 1.0 && std::fabs(p2) < 1.0;
}

// Scales a set so that its leading coefficient is 1, the form process() expects, and tests the
// scaled floats that will run. A divisor of 0 yields infinities or NaN and is refused. Members
// change only after the test, so a refused design leaves the old set whole.
bool Biquad::store(float divisor, float na1, float na2, float nb0, float nb1, float nb2) noexcept
{
    const float inv = 1.0f / divisor;
    const float sa1 = na1 * inv;
    const float sa2 = na2 * inv;
    if (!polesInsideUnitCircle(sa1, sa2))
        return false;
    a0 = 1.0f;
    a1 = sa1;
    a2 = sa2;
    b0 = nb0 * inv;
    b1 = nb1 * inv;
    b2 = nb2 * inv;
    return true;
}

bool Biquad::designLowpass(float frequency, float q, float) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    const float oneMinusC = 1.0f - t.c;
    // With c near 0 and alpha near 1 the divisor is about 2, giving b of 0.25, 0.5, 0.25: a gain
    // of 1 at 0 Hz and 0 at half the rate.
    return store(1.0f + t.alpha, -2.0f * t.c, 1.0f - t.alpha, oneMinusC / 2.0f, oneMinusC, oneMinusC / 2.0f);
}

bool Biquad::designHighpass(float frequency, float q, float) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    const float onePlusC = 1.0f + t.c;
    return store(1.0f + t.alpha, -2.0f * t.c, 1.0f - t.alpha, onePlusC / 2.0f, -onePlusC, onePlusC / 2.0f);
}

bool Biquad::designBandpass(float frequency, float q, float) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    return store(1.0f + t.alpha, -2.0f * t.c, 1.0f - t.alpha, t.alpha, 0.0f, -t.alpha);
}

bool Biquad::designLowShelf(float frequency, float q, float gainDb) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    const float a = shelfAmplitude(gainDb);
    const float beta = 2.0f * std::sqrt(a) * t.alpha;
    const float ap1 = a + 1.0f;
    const float am1 = a - 1.0f;
    // The gain is a² = 10^(gain / 20) at 0 Hz and 1 at half the sample rate, so 12 dB multiplies
    // the lowest frequencies by about 3.98.
    return store(ap1 + am1 * t.c + beta, -2.0f * (am1 + ap1 * t.c), ap1 + am1 * t.c - beta,
                 a * (ap1 - am1 * t.c + beta), 2.0f * a * (am1 - ap1 * t.c), a * (ap1 - am1 * t.c - beta));
}

bool Biquad::designHighShelf(float frequency, float q, float gainDb) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    const float a = shelfAmplitude(gainDb);
    const float beta = 2.0f * std::sqrt(a) * t.alpha;
    const float ap1 = a + 1.0f;
    const float am1 = a - 1.0f;
    return store(ap1 - am1 * t.c + beta, 2.0f * (am1 - ap1 * t.c), ap1 - am1 * t.c - beta,
                 a * (ap1 + am1 * t.c + beta), -2.0f * a * (am1 + ap1 * t.c), a * (ap1 + am1 * t.c - beta));
}

bool Biquad::designPeaking(float frequency, float q, float gainDb) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    const float a = shelfAmplitude(gainDb);
    // At the centre frequency only the alpha terms remain, and (alpha·a) / (alpha / a) = a² is the
    // requested gain.
    return store(1.0f + t.alpha / a, -2.0f * t.c, 1.0f - t.alpha / a, 1.0f + t.alpha * a, -2.0f * t.c,
                 1.0f - t.alpha * a);
}

bool Biquad::designNotch(float frequency, float q, float) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    return store(1.0f + t.alpha, -2.0f * t.c, 1.0f - t.alpha, 1.0f, -2.0f * t.c, 1.0f);
}

bool Biquad::designAllpass(float frequency, float q, float) noexcept
{
    const DesignTerms t = designTerms(frequency, q, sampleRate);
    // The numerator is the denominator in reverse order, so the gain is 1 at all frequencies and
    // only the phase changes.
    return store(1.0f + t.alpha, -2.0f * t.c, 1.0f - t.alpha, 1.0f - t.alpha, -2.0f * t.c, 1.0f + t.alpha);
}

} // namespace QLN
