/*
 * Checks a second-order filter section against references calculated in double precision. Designs
 * are judged by the frequency response of the stored coefficients, and the processing by the gain
 * of sines and by the difference equation, sample by sample. A section has to be designed or given
 * coefficients before it passes signal, and it carries its last inputs and outputs from one
 * process call to the next. Tests that compare runs therefore start from new sections, except
 * where the carried state is itself the subject.
 */
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{

using QLN::Biquad;

constexpr double pi = 3.14159265358979323846;
constexpr float fs = 48000.0f;

struct Coefficients
{
    // The denominator comes first, and the brace initialisers below fill the fields by position,
    // so reordering them would silently change every formula.
    double a0, a1, a2, b0, b1, b2;
};

/** The cookbook formulas, written out independently in double precision. */
Coefficients cookbook(int type, double f0, double q, double gainDb, double rate)
{
    // The centre frequency in radians per sample: 1000 Hz at 48000 Hz gives about 0.1309.
    const double w = 2.0 * pi * f0 / rate;
    const double c = std::cos(w), s = std::sin(w);
    const double alpha = s / (2.0 * q);
    // The divisor is 40, not 20, because A enters the peaking gain twice, once in the numerator
    // and once in the denominator: 6 dB gives A = 1.4125, and A * A = 1.995 is the gain at f0.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double sa = 2.0 * std::sqrt(A) * alpha;
    // The numbers follow the rows of designCases, from 0 for lowpass to 7 for allpass. Any other
    // number also ends in the allpass formula, so a caller has to stay within 0 to 7.
    switch (type)
    {
    case 0:
        return {1 + alpha, -2 * c, 1 - alpha, (1 - c) / 2, 1 - c, (1 - c) / 2};
    case 1:
        return {1 + alpha, -2 * c, 1 - alpha, (1 + c) / 2, -(1 + c), (1 + c) / 2};
    case 2:
        // With alpha in both numerator and denominator the gain at f0 is 1 whatever q is, which is
        // the 0 dB in the bandpass row.
        return {1 + alpha, -2 * c, 1 - alpha, alpha, 0, -alpha};
    case 3:
        return {(A + 1) + (A - 1) * c + sa,      -2 * ((A - 1) + (A + 1) * c),
                (A + 1) + (A - 1) * c - sa,      A * ((A + 1) - (A - 1) * c + sa),
                2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa)};
    case 4:
        return {(A + 1) - (A - 1) * c + sa,       2 * ((A - 1) - (A + 1) * c),
                (A + 1) - (A - 1) * c - sa,       A * ((A + 1) + (A - 1) * c + sa),
                -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa)};
    case 5:
        return {1 + alpha / A, -2 * c, 1 - alpha / A, 1 + alpha * A, -2 * c, 1 - alpha * A};
    case 6:
        return {1 + alpha, -2 * c, 1 - alpha, 1, -2 * c, 1};
    default:
        // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
        // frequency and leaves only a phase shift.
        return {1 + alpha, -2 * c, 1 - alpha, 1 - alpha, -2 * c, 1 + alpha};
    }
}

std::complex<double> response(const Coefficients& k, double f, double rate)
{
    // One sample of delay as a point on the unit circle: 1 at DC and -1 at Nyquist. The response
    // is the ratio of the two polynomials in this delay, so here, unlike in the processing, a0
    // does scale the result.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate);
    return (k.b0 + k.b1 * z1 + k.b2 * z1 * z1) / (k.a0 + k.a1 * z1 + k.a2 * z1 * z1);
}

/** Response of the stored single-precision coefficients (a0 taken as 1, as the processing does). */
std::complex<double> storedResponse(const Biquad& b, double f, double rate)
{
    return response({1.0, b.getA1(), b.getA2(), b.getB0(), b.getB1(), b.getB2()}, f, rate);
}

double dB(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

/** Steady-state amplitude of the section's output for a unit sine at f (a whole number of periods
    of f must fit in the window). */
double measuredGain(Biquad& b, double f)
{
    // The first 4800 samples let the start-up transient die away and are not measured. The window
    // lasts 0.2 s at 48000 Hz, so f has to be a multiple of 5 Hz.
    const int settle = 4800, window = 9600;
    std::vector<float> x(settle + window);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(std::sin(2.0 * pi * f * static_cast<double>(n) / fs));
    b.process(x.data(), x.data(), static_cast<int>(x.size()));
    // An output of amplitude g gives correlation sums whose hypotenuse is g * window / 2, whatever
    // its phase. The filter's phase shift therefore drops out, and the factor 2 / window leaves g.
    double sc = 0.0, cc = 0.0;
    for (int n = 0; n < window; ++n)
    {
        const double ph = 2.0 * pi * f * static_cast<double>(settle + n) / fs;
        sc += x[settle + n] * std::sin(ph);
        cc += x[settle + n] * std::cos(ph);
    }
    return 2.0 * std::hypot(sc, cc) / window;
}

struct DesignCase
{
    int type;
    const char* name;
    float f0, q, gainDb;
    // Closed-form magnitudes (dB) at DC, at f0 and at Nyquist; NaN: not checked, -inf: a zero.
    double atDc, atF0, atNyquist;
};

constexpr double none = std::numeric_limits<double>::quiet_NaN();
// The value dB() gives for magnitude 0, used as a marker that expectMagnitude tests in its own
// way.
constexpr double zero = -std::numeric_limits<double>::infinity();

// At f0 a lowpass or highpass has gain q, so q = 2 gives 6.02 dB. A shelf is halfway there in
// decibels, so -9 dB gives -4.5, and a peaking filter reaches its full gain.
const DesignCase designCases[] = {
    {0, "lowpass", 1000.0f, 0.7071f, 0.0f, 0.0, 20.0 * std::log10(0.7071), zero},
    {0, "lowpass resonant", 1000.0f, 2.0f, 0.0f, 0.0, 20.0 * std::log10(2.0), zero},
    {1, "highpass", 1000.0f, 0.7071f, 0.0f, zero, 20.0 * std::log10(0.7071), 0.0},
    {2, "bandpass", 1000.0f, 1.5f, 0.0f, zero, 0.0, zero},
    {3, "low shelf boost", 1000.0f, 0.7071f, 6.0f, 6.0, 3.0, 0.0},
    {3, "low shelf cut", 1000.0f, 1.0f, -9.0f, -9.0, -4.5, 0.0},
    {4, "high shelf boost", 1000.0f, 0.7071f, 6.0f, 0.0, 3.0, 6.0},
    {4, "high shelf cut", 1000.0f, 0.5f, -12.0f, 0.0, -6.0, -12.0},
    {5, "peaking boost", 1000.0f, 1.0f, 6.0f, 0.0, 6.0, 0.0},
    {5, "peaking cut", 1000.0f, 2.0f, -10.0f, 0.0, -10.0, 0.0},
    {6, "notch", 1000.0f, 1.0f, 0.0f, 0.0, zero, 0.0},
    {7, "allpass", 1000.0f, 0.7071f, 0.0f, 0.0, 0.0, 0.0},
};

void expectMagnitude(const Biquad& b, double f, double expectedDb, const char* what)
{
    if (std::isnan(expectedDb))
        return;
    const double mag = std::abs(storedResponse(b, f, fs));
    // Rounded coefficients leave a tiny magnitude instead of an exact zero, and its decibel value
    // would be large and erratic. A zero is therefore tested as a magnitude below 1e-3, that is
    // below -60 dB.
    if (std::isinf(expectedDb))
        EXPECT_LT(mag, 1e-3) << what << " at " << f << " Hz";
    else
        EXPECT_NEAR(dB(mag), expectedDb, 0.01) << what << " at " << f << " Hz";
}

TEST(Biquad, EveryDesignMatchesTheCookbookClosedForms)
{
    for (const DesignCase& c : designCases)
    {
        Biquad b(fs, c.type);
        // Stops the test on a refused design, since the comparisons after it would only describe
        // unset coefficients.
        ASSERT_TRUE(b.design(c.f0, c.q, c.gainDb)) << c.name;
        EXPECT_EQ(b.getA0(), 1.0f) << c.name;

        expectMagnitude(b, 0.0, c.atDc, c.name);
        expectMagnitude(b, c.f0, c.atF0, c.name);
        expectMagnitude(b, fs / 2.0, c.atNyquist, c.name);

        // The whole response against the double-precision design.
        const Coefficients ref = cookbook(c.type, c.f0, c.q, c.gainDb, fs);
        for (double f : {20.0, 100.0, 500.0, 900.0, 1000.0, 1100.0, 2000.0, 5000.0, 12000.0, 20000.0})
        {
            const double expected = std::abs(response(ref, f, fs));
            const double got = std::abs(storedResponse(b, f, fs));
            // The tolerance is relative above magnitude 1 and absolute below it, so that points
            // near a zero of the response do not demand impossible precision.
            EXPECT_NEAR(got, expected, 2e-4 * std::max(1.0, expected)) << c.name << " at " << f << " Hz";
        }
    }
}

TEST(Biquad, AllpassTurnsThePhaseHalfWayAtItsCentre)
{
    Biquad b(fs, Biquad::Allpass);
    ASSERT_TRUE(b.design(3000.0f, 0.9f, 0.0f));
    // At the centre the phase is half a turn, and rounding can put arg() just below pi or just
    // above -pi. The absolute value accepts both.
    EXPECT_NEAR(std::abs(std::arg(storedResponse(b, 3000.0, fs))), pi, 1e-4);
}

TEST(Biquad, ProcessedSinesHaveTheDesignedGain)
{
    // Frequencies with a whole number of periods in the measuring window.
    for (const DesignCase& c : designCases)
    {
        const Coefficients ref = cookbook(c.type, c.f0, c.q, c.gainDb, fs);
        for (double f : {375.0, 1000.0, 3000.0, 12000.0})
        {
            // A new section for each frequency keeps the tail of the previous sine out of the
            // measurement.
            Biquad b(fs, c.type);
            ASSERT_TRUE(b.design(c.f0, c.q, c.gainDb));
            EXPECT_NEAR(measuredGain(b, f), std::abs(response(ref, f, fs)), 1e-3) << c.name << " at " << f;
        }
    }
}

TEST(Biquad, ImpulseAndNoiseResponsesFollowTheDifferenceEquation)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // 301 is 75 groups of four and one sample more, so the remainder code runs too.
    std::vector<float> x(301);
    for (float& v : x)
        v = dist(rng);
    x[0] = 1.0f;

    for (const DesignCase& c : designCases)
    {
        Biquad b(fs, c.type);
        ASSERT_TRUE(b.design(c.f0, c.q, c.gainDb));
        // The reference uses the stored coefficients, not those of cookbook(), so that rounding in
        // the design cannot be mistaken for an error in the processing.
        const double b0 = b.getB0(), b1 = b.getB1(), b2 = b.getB2(), a1 = b.getA1(), a2 = b.getA2();

        std::vector<float> y(x.size());
        b.process(x.data(), y.data(), static_cast<int>(x.size()));

        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t n = 0; n < x.size(); ++n)
        {
            const double yn = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value has to move first; with x1 assigned before x2, both would hold the
            // newest input. The same goes for y2 and y1.
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = yn;
            EXPECT_NEAR(y[n], yn, 1e-5 * std::max(1.0, std::abs(yn))) << c.name << " sample " << n;
        }
    }
}

TEST(Biquad, BlockSplitsAndInPlaceProcessingGiveIdenticalOutput)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(200);
    for (float& v : x)
        v = dist(rng);

    Biquad whole(fs, Biquad::Peaking);
    ASSERT_TRUE(whole.design(2500.0f, 1.3f, 4.0f));
    std::vector<float> expected(x.size());
    whole.process(x.data(), expected.data(), static_cast<int>(x.size()));

    // In place, in blocks that exercise both the groups of four and the remainder.
    Biquad split(fs, Biquad::Peaking);
    ASSERT_TRUE(split.design(2500.0f, 1.3f, 4.0f));
    std::vector<float> y = x;
    int pos = 0;
    // Lengths 1 and 3 are remainder only, 4, 8 and 64 are groups only, and 7 and 13 mix the two.
    // The empty block must leave the state as it is. Together they cover 107 samples, and the call
    // after the loop takes the other 93.
    for (int len : {1, 3, 4, 7, 8, 0, 13, 64, 2, 5})
    {
        split.process(y.data() + pos, y.data() + pos, len);
        pos += len;
    }
    split.process(y.data() + pos, y.data() + pos, static_cast<int>(y.size()) - pos);

    // Compared for equality, so the groups of four and the remainder have to round alike, not just
    // come close.
    for (std::size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ(y[n], expected[n]) << n;
}

TEST(Biquad, RefusedDesignsKeepTheCoefficients)
{
    struct Refused
    {
        const char* why;
        float f, q;
    };
    // NaN has its own rows because a comparison such as q <= 0 is false for it, so a range test
    // written that way would let it through.
    const Refused refused[] = {
        {"q = 0", 1000.0f, 0.0f},
        {"negative q", 1000.0f, -1.0f},
        {"frequency 0", 0.0f, 0.7f},
        {"frequency above Nyquist", 30000.0f, 0.7f},
        {"frequency not a number", std::numeric_limits<float>::quiet_NaN(), 0.7f},
        {"q not a number", 1000.0f, std::numeric_limits<float>::quiet_NaN()},
    };
    for (int type = 0; type < 8; ++type)
    {
        Biquad b(fs, type);
        ASSERT_TRUE(b.design(2000.0f, 0.8f, 3.0f));
        // Taken after a design that succeeded, so a refusal that had already overwritten some of
        // the six values would show.
        const float before[6] = {b.getA0(), b.getA1(), b.getA2(), b.getB0(), b.getB1(), b.getB2()};
        for (const Refused& r : refused)
        {
            EXPECT_FALSE(b.design(r.f, r.q, 3.0f)) << "type " << type << ": " << r.why;
            const float after[6] = {b.getA0(), b.getA1(), b.getA2(), b.getB0(), b.getB1(), b.getB2()};
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(after[i], before[i]) << "type " << type << ": " << r.why;
        }
    }
}

TEST(Biquad, SetCoefficientsAcceptsOnlyPolesInsideTheUnitCircle)
{
    struct PoleCase
    {
        float a1, a2;
        bool stable;
    };
    // The poles are the roots of z^2 + a1 z + a2, and both lie inside the circle exactly when |a2|
    // < 1 and |a1| < 1 + a2. For a1 = -1.8, a2 = 0.81 this reads 1.8 < 1.81 and holds; for 0.5 and
    // -0.5 it reads 0.5 < 0.5 and fails.
    const PoleCase cases[] = {
        {-1.0f, 0.5f, true},   // complex, |p| = 0.707
        {-1.8f, 0.81f, true},  // double real pole at 0.9
        {0.3f, -0.4f, true},   // real poles -0.8 and 0.5
        {1.5f, 0.54f, true},   // real poles -0.9 and -0.6
        {0.0f, 1.01f, false},  // complex, outside
        {-1.0f, 1.0f, false},  // complex, on the circle
        {-2.0f, 1.0f, false},  // double pole at 1
        {3.0f, 2.0f, false},   // real poles -1 and -2
        {-2.5f, 1.0f, false},  // real poles 0.5 and 2
        {0.5f, -1.5f, false},  // real poles -1.5 and 1
        {0.5f, -0.5f, false},  // real poles -1 and 0.5
        {0.0f, -1.21f, false}, // real poles -1.1 and 1.1
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, false},
        {0.0f, std::numeric_limits<float>::infinity(), false},
    };
    for (const PoleCase& c : cases)
    {
        // The arguments run a0, a1, a2, b0, b1, b2. The set is stable and its six values all
        // differ, so a refused call that changed or swapped one of them is noticed.
        Biquad b(1.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
        ASSERT_EQ(b.getA1(), 0.1f);
        // The poles are judged from a1 and a2 as given, not divided by a0 = 2: divided, the pair
        // 0, 1.01 would become 0, 0.505 and pass as stable.
        EXPECT_EQ(b.setCoefficients(2.0f, c.a1, c.a2, 1.0f, 2.0f, 3.0f), c.stable) << c.a1 << ", " << c.a2;
        if (c.stable)
        {
            EXPECT_EQ(b.getA0(), 2.0f);
            EXPECT_EQ(b.getA1(), c.a1);
            EXPECT_EQ(b.getA2(), c.a2);
            EXPECT_EQ(b.getB2(), 3.0f);
        }
        else
        {
            EXPECT_EQ(b.getA0(), 1.0f);
            EXPECT_EQ(b.getA1(), 0.1f);
            EXPECT_EQ(b.getA2(), 0.2f);
            EXPECT_EQ(b.getB0(), 0.3f);
            EXPECT_EQ(b.getB1(), 0.4f);
            EXPECT_EQ(b.getB2(), 0.5f);
        }
    }
}

TEST(Biquad, TheStoredA0DoesNotScaleTheOutput)
{
    // Without feedback the impulse brings out b0, b1 and b2 in turn. Dividing by the stored 4
    // would give 0.125 instead of 0.5.
    Biquad b(4.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.0f);
    EXPECT_EQ(b.getA0(), 4.0f);
    float x[3] = {1.0f, 0.0f, 0.0f};
    b.process(x, x, 3);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[1], 0.25f);
    EXPECT_EQ(x[2], 0.0f);
}

TEST(Biquad, WithoutADesignTheSectionOutputsZeros)
{
    std::vector<float> x(37, 0.75f);
    for (int type : {8, -1, 100})
    {
        Biquad b(fs, type);
        EXPECT_FALSE(b.design(1000.0f, 0.7f, 0.0f)) << type;
        // Prefilled with 9, so a process call that returned without writing would fail the test
        // too.
        std::vector<float> y(x.size(), 9.0f);
        b.process(x.data(), y.data(), static_cast<int>(x.size()));
        for (float v : y)
            ASSERT_EQ(v, 0.0f) << type;
    }

    // A valid type outputs zeros until its first design.
    Biquad b(fs, Biquad::Lowpass);
    std::vector<float> y(x.size(), 9.0f);
    b.process(x.data(), y.data(), static_cast<int>(x.size()));
    for (float v : y)
        ASSERT_EQ(v, 0.0f);

    // The coefficient constructor with an unstable set has no design and no coefficients.
    Biquad unstable(1.0f, 3.0f, 2.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(unstable.getA1(), 0.0f);
    EXPECT_EQ(unstable.getB0(), 0.0f);
    // A section built from coefficients has no filter type to design for, so even valid parameters
    // are refused.
    EXPECT_FALSE(unstable.design(1000.0f, 0.7f, 0.0f));
}

TEST(Biquad, SetTypeClearsStateAndCoefficientsButDesignKeepsTheState)
{
    std::vector<float> x(64);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = std::sin(0.3f * static_cast<float>(n));

    // setType after running: same output as a new section.
    Biquad used(fs, Biquad::Highpass);
    ASSERT_TRUE(used.design(500.0f, 0.7f, 0.0f));
    std::vector<float> scratch = x;
    used.process(scratch.data(), scratch.data(), 64);
    // Leaves the section with no coefficients, so the design below is needed before it can be
    // compared with the new one. Any history kept from the highpass run would make the first
    // outputs differ.
    EXPECT_TRUE(used.setType(fs, Biquad::Lowpass));
    EXPECT_EQ(used.getA0(), 1.0f);
    EXPECT_EQ(used.getA1(), 0.0f);
    EXPECT_EQ(used.getB0(), 0.0f);
    ASSERT_TRUE(used.design(2000.0f, 0.7f, 0.0f));
    Biquad fresh(fs, Biquad::Lowpass);
    ASSERT_TRUE(fresh.design(2000.0f, 0.7f, 0.0f));
    std::vector<float> a = x, b = x;
    used.process(a.data(), a.data(), 64);
    fresh.process(b.data(), b.data(), 64);
    EXPECT_EQ(a, b);

    // A redesign mid-stream keeps x1, x2, y1, y2: the output continues the difference equation.
    Biquad run(fs, Biquad::Lowpass);
    ASSERT_TRUE(run.design(1000.0f, 0.7f, 0.0f));
    std::vector<float> y(64);
    run.process(x.data(), y.data(), 32);
    // These four values are the state after 32 samples, with index 31 the newest.
    const double ox1 = x[31], ox2 = x[30], oy1 = y[31], oy2 = y[30];
    ASSERT_TRUE(run.design(3000.0f, 1.2f, 0.0f));
    // One sample is enough, because it depends on all four state values. With a cleared state only
    // the b0 term would remain.
    run.process(x.data() + 32, y.data() + 32, 1);
    const double expected = double(run.getB0()) * x[32] + run.getB1() * ox1 + run.getB2() * ox2 -
                            run.getA1() * oy1 - run.getA2() * oy2;
    EXPECT_NEAR(y[32], expected, 1e-6);
}

} // namespace
