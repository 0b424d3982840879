/*
 * Checks an encoder that turns a direction into ambisonic channel gains, comparing formats 0 to 7
 * with formulas evaluated separately in double precision. The ambiX and Furse-Malham expectations
 * are picked and weighted from one table of sixteen closed forms, while the hybrid formats have
 * their own formula. A test constructs an encoder, which already holds the gains for straight up,
 * passes setDirection an azimuth and a polar angle, and reads the coefficients back. The recompute
 * counter shows whether a repeated direction was skipped. The Legendre function and the shared
 * constants are tested separately at the end.
 */
#include "ambisonics/SphericalHarmonicEncoder.h"
#include "core/EngineConstants.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{

using QLN::SphericalHarmonicEncoder;

constexpr double kPi = 3.14159265358979323846;
// The encoder returns float gains and the references are double, so the comparison needs some
// slack. For values near 1 this is roughly 80 float rounding steps, still far too tight for a
// wrong sign, weight or channel to pass at a general direction.
constexpr double kTolerance = 1e-5;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Closed forms of the ambiX harmonics (ACN order, SN3D, no Condon-Shortley phase) up to third order,
// azimuth phi counter-clockwise from the front, elevation e from the horizontal plane.
std::array<double, 16> ambixClosedForms(double phi, double e)
{
    const double s = std::sin(e);
    const double c = std::cos(e);
    // The second-order terms with m = 1 or 2 share this SN3D factor. For T and S it multiplies
    // sin(2e), which equals 2sc, so h3 * sin(2e) is the same as sqrt(3) * s * c.
    const double h3 = std::sqrt(3.0) / 2.0;
    return {1.0,
            std::sin(phi) * c,
            s,
            std::cos(phi) * c,
            h3 * std::sin(2 * phi) * c * c,                             // V
            h3 * std::sin(phi) * std::sin(2 * e),                       // T
            (3 * s * s - 1) / 2,                                        // R
            h3 * std::cos(phi) * std::sin(2 * e),                       // S
            h3 * std::cos(2 * phi) * c * c,                             // U
            std::sqrt(5.0 / 8.0) * std::sin(3 * phi) * c * c * c,       // Q
            std::sqrt(15.0) / 2 * std::sin(2 * phi) * s * c * c,        // O
            std::sqrt(3.0 / 8.0) * std::sin(phi) * c * (5 * s * s - 1), // M
            s * (5 * s * s - 3) / 2,                                    // K
            std::sqrt(3.0 / 8.0) * std::cos(phi) * c * (5 * s * s - 1), // L
            std::sqrt(15.0) / 2 * std::cos(2 * phi) * s * c * c,        // N
            std::sqrt(5.0 / 8.0) * std::cos(3 * phi) * c * c * c};      // P
}

// Furse-Malham W X Y Z R S T U V: the ACN channel each one carries and its weight over SN3D.
std::vector<double> fumaReference(double phi, double e, int channels)
{
    const auto a = ambixClosedForms(phi, e);
    const double w = 2.0 / std::sqrt(3.0);
    // Each pair is (ACN index, weight), listed in Furse-Malham channel order. Channel 5 (S), for
    // example, reads ACN 7 and scales it by 2/sqrt(3); with the sqrt(3)/2 inside the closed form
    // the product is 1, so S, T, U and V peak at 1. W is lowered to 0.7071.
    const std::array<std::pair<int, double>, 9> fuma = {
        {{0, 1.0 / std::sqrt(2.0)}, {3, 1.0}, {1, 1.0}, {2, 1.0}, {6, 1.0}, {7, w}, {5, w}, {8, w}, {4, w}}};
    std::vector<double> out;
    for (int i = 0; i < channels; ++i)
        out.push_back(a[fuma[i].first] * fuma[i].second);
    return out;
}

// Hybrid channels: weight x unnormalised Legendre closed form x trig, channels W, (1, 1), (1, -1), (1, 0),
// (2, 2), (2, -2), (2, 1), (2, -1).
std::vector<double> hybridReference(double phi, double e, int channels)
{
    const double n1 = std::sqrt(3.0 / (4.0 * kPi));
    // The factors 3 further down belong to the unnormalised Legendre values 3c² and 3sc, so they
    // are kept out of the weights. Numerically n1 is 0.48860, n22 is 0.18209 and n21 is 0.36418.
    const double n22 = std::sqrt(15.0 / (4.0 * kPi)) / 6.0;
    const double n21 = 2.0 * n22;
    const double s = std::sin(e);
    const double c = std::cos(e);
    const std::vector<double> all = {n1,
                                     n1 * c * std::cos(phi),
                                     n1 * c * std::sin(phi),
                                     n1 * s,
                                     n22 * 3 * c * c * std::cos(2 * phi),
                                     n22 * 3 * c * c * std::sin(2 * phi),
                                     n21 * 3 * s * c * std::cos(phi),
                                     n21 * 3 * s * c * std::sin(phi)};
    // The four-channel layout is a prefix of the eight-channel one, so one table serves both. The
    // count must not exceed 8, because the iterator range is not checked.
    return std::vector<double>(all.begin(), all.begin() + channels);
}

// Expected coefficients of a format for the encoder's angles (azimuth phi, polar angle theta).
std::vector<double> reference(int format, float phi, float theta)
{
    const double p = phi;
    // The encoder measures the polar angle down from straight up, whereas the closed forms want
    // elevation from the horizon: theta 0 becomes e = pi/2 and theta pi/2 becomes e = 0. The float
    // angles are widened before the subtraction, so the reference describes exactly the direction
    // the encoder was given.
    const double e = kPi / 2 - static_cast<double>(theta);
    const auto a = ambixClosedForms(p, e);
    switch (format)
    {
    case 0:
        return hybridReference(p, e, 4);
    case 1:
        return hybridReference(p, e, 8);
    case 2:
        return fumaReference(p, e, 4);
    case 3:
        return fumaReference(p, e, 9);
    case 4:
        return std::vector<double>(a.begin(), a.begin() + 4);
    case 5:
        return std::vector<double>(a.begin(), a.begin() + 9);
    case 6:
        // Format 6 leaves out ACN 6, the (2, 0) harmonic, so its channels 6 and 7 carry ACN 7 and
        // 8.
        return {a[0], a[1], a[2], a[3], a[4], a[5], a[7], a[8]};
    case 7:
        return std::vector<double>(a.begin(), a.end());
    default:
        return {};
    }
}

// Poles, equator, axes and a few hundred seeded random directions (azimuths also outside 0 .. 2 pi).
std::vector<std::pair<float, float>> testDirections()
{
    // Pairs are (azimuth, polar angle). Float pi is slightly larger than pi, so the downward pole
    // lands a hair beyond it and the sine of the polar angle comes out as a tiny negative number
    // rather than zero.
    std::vector<std::pair<float, float>> directions = {{0.0f, 0.0f},
                                                       {0.0f, float(kPi)},
                                                       {1.0f, 0.0f},
                                                       {0.0f, float(kPi / 2)},
                                                       {float(kPi / 2), float(kPi / 2)},
                                                       {float(kPi), float(kPi / 2)},
                                                       {float(-kPi / 2), float(kPi / 2)},
                                                       {float(2 * kPi), 1.0f},
                                                       {-3.0f, 2.5f}};
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<float> azimuths(float(-2 * kPi), float(4 * kPi));
    std::uniform_real_distribution<float> polars(0.0f, float(kPi));
    for (int i = 0; i < 300; ++i)
    {
        // Both distributions draw from the same generator. Storing the azimuth first fixes the
        // order of the two draws, which would be unspecified if both were arguments of one call,
        // and keeps the seeded sequence repeatable.
        const float azimuth = azimuths(random);
        directions.emplace_back(azimuth, polars(random));
    }
    return directions;
}

// The angles the ambisonic panner passes for an engine direction (azimuth positive to the right).
std::pair<float, float> encoderAngles(double azimuthDegrees, double elevationDegrees, bool hybrid)
{
    // Engine azimuth grows to the right but phi grows counter-clockwise, hence the minus sign. The
    // hybrid frame is also turned by 90 degrees. Azimuth 30 gives phi = -30, wrapped to 330
    // degrees, for the other formats, and 60 degrees for the hybrid ones. A single added turn is
    // enough for azimuths from -180 to 180.
    double phi = hybrid ? radians(90.0 - azimuthDegrees) : -radians(azimuthDegrees);
    if (phi < 0)
        phi += 2 * kPi;
    return {float(phi), float(radians(90.0 - elevationDegrees))};
}

// The size check comes first because the loop indexes both arrays by the encoder's channel count.
// A failed ASSERT here leaves only this helper, and the calling test carries on; the label in
// where tells which call failed.
void expectCoefficients(const SphericalHarmonicEncoder& encoder, const std::vector<double>& expected,
                        double tolerance, const char* where)
{
    ASSERT_EQ(encoder.getNumChannels(), static_cast<int>(expected.size())) << where;
    for (int i = 0; i < encoder.getNumChannels(); ++i)
        EXPECT_NEAR(encoder.getCoefficients()[i], expected[i], tolerance) << where << ", channel " << i;
}

class EncoderFormat : public ::testing::TestWithParam<int>
{
};

// One encoder walks through the whole direction list, so a value left over from the previous
// direction would show up as a mismatch. The per-channel check is an ASSERT, so the first wrong
// gain ends the test instead of producing thousands of messages.
TEST_P(EncoderFormat, MatchesClosedFormsOverTheSphere)
{
    const int format = GetParam();
    SphericalHarmonicEncoder encoder(format);
    for (const auto& [phi, theta] : testDirections())
    {
        encoder.setDirection(phi, theta);
        const auto expected = reference(format, phi, theta);
        ASSERT_EQ(encoder.getNumChannels(), static_cast<int>(expected.size()));
        for (int i = 0; i < encoder.getNumChannels(); ++i)
            ASSERT_NEAR(encoder.getCoefficients()[i], expected[i], kTolerance)
                << "format " << format << ", phi " << phi << ", theta " << theta << ", channel " << i;
    }
}

// Construction must leave the same state as a computed direction of (0, 0), with that work counted
// once. Other tests rely on this by starting their counts at 1.
TEST_P(EncoderFormat, ConstructionComputesTheUpwardDirection)
{
    const int format = GetParam();
    const SphericalHarmonicEncoder encoder(format);
    expectCoefficients(encoder, reference(format, 0.0f, 0.0f), kTolerance, "after construction");
    EXPECT_EQ(encoder.getRecomputeCount(), 1u);
}

// Range excludes its end, so the parameters are the formats 0 to 7.
INSTANTIATE_TEST_SUITE_P(AllFormats, EncoderFormat, ::testing::Range(0, 8));

struct Layout
{
    int format;
    int order;
    std::vector<std::pair<int, int>> harmonics; // (l, m) per channel
};

TEST(SphericalHarmonicEncoder, ChannelLayoutOfEveryFormat)
{
    const std::vector<std::pair<int, int>> hybrid = {{0, 0}, {1, 1},  {1, -1}, {1, 0},
                                                     {2, 2}, {2, -2}, {2, 1},  {2, -1}};
    const std::vector<std::pair<int, int>> fuma = {{0, 0}, {1, 1},  {1, -1}, {1, 0}, {2, 0},
                                                   {2, 1}, {2, -1}, {2, 2},  {2, -2}};
    // Walking l upward and m from -l to l yields ACN order, where (l, m) sits at index l * l + l +
    // m. The harmonic (2, 0) is therefore at index 6, the entry erased below for the eight-channel
    // format.
    std::vector<std::pair<int, int>> acn;
    for (int l = 0; l <= 3; ++l)
        for (int m = -l; m <= l; ++m)
            acn.emplace_back(l, m);
    // Copies the first n entries, since the lower-order layouts are prefixes of the longer lists.
    auto first = [](const std::vector<std::pair<int, int>>& v, int n)
    { return std::vector<std::pair<int, int>>(v.begin(), v.begin() + n); };
    std::vector<std::pair<int, int>> acnWithoutSix = first(acn, 9);
    acnWithoutSix.erase(acnWithoutSix.begin() + 6);

    const std::vector<Layout> layouts = {
        {0, 1, first(hybrid, 4)}, {1, 2, hybrid},        {2, 1, first(fuma, 4)}, {3, 2, fuma},
        {4, 1, first(acn, 4)},    {5, 2, first(acn, 9)}, {6, 2, acnWithoutSix},  {7, 3, acn},
    };
    for (const Layout& layout : layouts)
    {
        const SphericalHarmonicEncoder encoder(layout.format);
        EXPECT_EQ(encoder.getOrder(), layout.order) << "format " << layout.format;
        ASSERT_EQ(encoder.getNumChannels(), static_cast<int>(layout.harmonics.size()))
            << "format " << layout.format;
        for (int i = 0; i < encoder.getNumChannels(); ++i)
        {
            EXPECT_EQ(encoder.getChannelOrder(i), layout.harmonics[i].first) << layout.format << ", " << i;
            EXPECT_EQ(encoder.getChannelDegree(i), layout.harmonics[i].second) << layout.format << ", " << i;
        }
        // Channels outside the layout report order -1, which no real channel has. Their degree is
        // reported as 0, which is also a valid degree, so a caller has to test the order to detect
        // a bad channel index.
        EXPECT_EQ(encoder.getChannelOrder(-1), -1);
        EXPECT_EQ(encoder.getChannelOrder(encoder.getNumChannels()), -1);
        EXPECT_EQ(encoder.getChannelDegree(encoder.getNumChannels()), 0);
    }
}

TEST(SphericalHarmonicEncoder, UnknownFormatsHaveNoChannelsAndComputeNothing)
{
    // The values just beside the valid range and the integer extremes are included because an
    // index or offset calculated from the format would be most likely to slip there.
    for (const int format : {-1, 8, 9, 100, -2, INT_MIN, INT_MAX})
    {
        SphericalHarmonicEncoder encoder(format);
        EXPECT_EQ(encoder.getOrder(), -1) << format;
        EXPECT_EQ(encoder.getNumChannels(), -1) << format;
        EXPECT_EQ(encoder.getChannelOrder(0), -1) << format;
        encoder.setDirection(1.0f, 0.5f);
        // NaN compares unequal to everything, so it defeats a check for an unchanged direction.
        // The counter must still stay at 0, which means an encoder without channels has to skip
        // the computation for that reason alone.
        encoder.setDirection(std::numeric_limits<float>::quiet_NaN(), 0.5f);
        EXPECT_EQ(encoder.getRecomputeCount(), 0u) << format;
        EXPECT_EQ(encoder.getCoefficients(), nullptr) << format;
    }
}

TEST(SphericalHarmonicEncoder, FirstOrderAmbixStraightUp)
{
    SphericalHarmonicEncoder encoder(4);
    // ACN order is W, Y, Z, X. Straight up has cos(e) = 0, which removes Y and X, and sin(e) = 1,
    // which leaves Z at 1.
    const float expected[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(encoder.getCoefficients()[i], expected[i]) << i;
    // Moving away first makes the return to (0, 0) a real change of direction; otherwise the call
    // could be skipped and the gains from construction would simply be read again.
    encoder.setDirection(1.0f, 1.0f);
    encoder.setDirection(0.0f, 0.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(encoder.getCoefficients()[i], expected[i]) << i;
}

TEST(SphericalHarmonicEncoder, SecondOrderHybridOnTheHorizonAtZeroAzimuth)
{
    SphericalHarmonicEncoder encoder(1);
    encoder.setDirection(0.0f, float(kPi / 2));
    // At phi = 0 on the horizon the sine terms and the terms with sin(e) vanish. What remains is
    // W, the cosine channel (1, 1), and (2, 2) with 3 times its weight, about 0.54627.
    const double expected[8] = {0.4886025119, 0.4886025119, 0, 0, 3 * 0.1820914051, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(encoder.getCoefficients()[i], expected[i], 1e-7) << i;
}

TEST(SphericalHarmonicEncoder, EightChannelAmbixIsSecondOrderWithoutAcnSix)
{
    SphericalHarmonicEncoder full(5);
    SphericalHarmonicEncoder reduced(6);
    const int acnOfChannel[8] = {0, 1, 2, 3, 4, 5, 7, 8};
    for (const auto& [phi, theta] : testDirections())
    {
        full.setDirection(phi, theta);
        reduced.setDirection(phi, theta);
        // Exact equality is intended: leaving out a channel may renumber the others but must not
        // change their arithmetic. Channel 6 of the reduced format, for instance, has to equal
        // channel 7 of the full one.
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(reduced.getCoefficients()[i], full.getCoefficients()[acnOfChannel[i]])
                << phi << ", " << theta;
    }
}

// Third-order vectors computed outside the engine for two engine directions: azimuth 30 degrees to the
// right at elevation 10 degrees, and 45 degrees to the left at elevation 30 degrees (the latter as
// returned by libspatialaudio's third-order encoder). Both are given to five decimals.
TEST(SphericalHarmonicEncoder, ThirdOrderMatchesPublishedVectors)
{
    struct Case
    {
        double azimuth;
        double elevation;
        std::vector<double> acn;
    };
    // The second value shows the handedness: 30 degrees to the right gives sin(-30°) * cos(10°) =
    // -0.49240 on Y, while 45 degrees to the left gives a positive 0.61237.
    const Case cases[] = {
        {30.0,
         10.0,
         {1, -0.49240, 0.17365, 0.85287, -0.72738, -0.14810, -0.45477, 0.25652, 0.41996, -0.75508, -0.28244,
          0.25607, -0.24738, -0.44353, 0.16306, 0}},
        {-45.0,
         30.0,
         {1, 0.61237, 0.5, 0.61237, 0.64952, 0.53033, -0.125, 0.53033, 0, 0.36309, 0.72618, 0.09375, -0.4375,
          0.09375, 0, -0.36309}},
    };
    for (const Case& c : cases)
    {
        SphericalHarmonicEncoder encoder(7);
        const auto [phi, theta] = encoderAngles(c.azimuth, c.elevation, false);
        encoder.setDirection(phi, theta);
        // Rounding the listed values to five decimals may already use up to 0.000005, half of this
        // tolerance.
        expectCoefficients(encoder, c.acn, 1e-5, "third order");
    }
}

TEST(SphericalHarmonicEncoder, HybridFrameFrontLiesOnTheSineChannel)
{
    SphericalHarmonicEncoder encoder(0);
    // Straight ahead becomes phi = 90 degrees in the hybrid frame, so the cosine channel 1 falls
    // to zero and the sine channel 2 takes the full first-order weight. Mixing up the two frames
    // would swap these channels.
    const auto [phi, theta] = encoderAngles(0.0, 0.0, true);
    encoder.setDirection(phi, theta);
    EXPECT_NEAR(encoder.getCoefficients()[0], 0.4886025119, 1e-7);
    EXPECT_NEAR(encoder.getCoefficients()[1], 0.0, 1e-7);
    EXPECT_NEAR(encoder.getCoefficients()[2], 0.4886025119, 1e-7);
    EXPECT_NEAR(encoder.getCoefficients()[3], 0.0, 1e-7);
}

TEST(SphericalHarmonicEncoder, AmbixGainsAreTheRecursiveLegendreValuesBitForBit)
{
    // The ACN formats fill a table of Legendre values once per direction; each gain must be exactly what
    // the recursive associatedLegendre() gives, times the SN3D factor and the azimuth term.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> azimuth(0.0f, 6.2831853f), polar(0.0f, 3.1415927f);
    for (const int format : {4, 5, 6, 7})
    {
        SphericalHarmonicEncoder encoder(format);
        for (int trial = 0; trial < 500; ++trial)
        {
            // Some directions on the poles and the horizon, where the powers of sin(polar) are special.
            const float a = azimuth(random);
            // Out of every fifty trials one uses polar angle zero and one uses float pi, giving
            // ten of each per format.
            const float p = trial % 50 == 0 ? 0.0f : (trial % 50 == 1 ? 3.1415927f : polar(random));
            encoder.setDirection(a, p);
            for (int i = 0; i < encoder.getNumChannels(); ++i)
            {
                const int l = encoder.getChannelOrder(i);
                const int m = encoder.getChannelDegree(i);
                const int absM = std::abs(m);
                double ratio = 1.0;
                // Builds (l - |m|)! / (l + |m|)! by dividing only by the factors that do not
                // cancel. For l = 2, |m| = 1 it divides by 2 and 3, giving 1/6, and the SN3D
                // factor becomes sqrt(2/6) = 0.57735. For m = 0 the loop does not run and the
                // ratio stays 1.
                for (int k = l - absM + 1; k <= l + absM; ++k)
                    ratio /= k;
                // The result is compared bit for bit, so the grouping of these products and the
                // single rounding to float at the end matter. An algebraically equal
                // rearrangement, here or in the encoder, can change the last bit and fail the
                // test.
                const double e = QLN::associatedLegendre(l, absM, std::cos(static_cast<double>(p))) *
                                 std::sqrt((absM == 0 ? 1.0 : 2.0) * ratio);
                const double phi = static_cast<double>(a);
                const float expected = static_cast<float>(
                    m == 0 ? e : (m > 0 ? std::cos(absM * phi) * e : std::sin(absM * phi) * e));
                ASSERT_EQ(encoder.getCoefficients()[i], expected)
                    << "format " << format << ", channel " << i << ", direction " << a << ", " << p;
            }
        }
    }
}

TEST(SphericalHarmonicEncoder, RecomputesOnlyWhenTheDirectionChanges)
{
    SphericalHarmonicEncoder encoder(7);
    EXPECT_EQ(encoder.getRecomputeCount(), 1u);
    encoder.setDirection(0.0f, 0.0f); // the direction computed at construction
    EXPECT_EQ(encoder.getRecomputeCount(), 1u);

    encoder.setDirection(0.7f, 1.2f);
    // The repeat must leave the counter at 2: one computation at construction and one for the
    // first of these two calls.
    encoder.setDirection(0.7f, 1.2f);
    EXPECT_EQ(encoder.getRecomputeCount(), 2u);
    expectCoefficients(encoder, reference(7, 0.7f, 1.2f), kTolerance, "repeated direction");

    encoder.setDirection(0.8f, 1.2f); // azimuth alone
    EXPECT_EQ(encoder.getRecomputeCount(), 3u);
    encoder.setDirection(0.8f, 1.3f); // polar angle alone
    EXPECT_EQ(encoder.getRecomputeCount(), 4u);
    expectCoefficients(encoder, reference(7, 0.8f, 1.3f), kTolerance, "after single-angle changes");
}

TEST(SphericalHarmonicEncoder, NanAngleRecomputesEveryTime)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN angle never equals the stored one, so the three calls each recompute and the total is
    // 1 + 3 = 4. Channel 3 is cos(phi) * cos(e), which depends on both angles and so turns NaN
    // whichever of them is bad.
    for (const auto& [phi, theta] : {std::pair<float, float>{nan, 1.0f}, {0.5f, nan}})
    {
        SphericalHarmonicEncoder encoder(5);
        encoder.setDirection(phi, theta);
        encoder.setDirection(phi, theta);
        encoder.setDirection(phi, theta);
        EXPECT_EQ(encoder.getRecomputeCount(), 4u);
        EXPECT_EQ(encoder.getCoefficients()[0], 1.0f); // W does not depend on the direction
        EXPECT_TRUE(std::isnan(encoder.getCoefficients()[3]));

        encoder.setDirection(0.5f, 1.0f); // a finite direction afterwards is computed in full
        expectCoefficients(encoder, reference(5, 0.5f, 1.0f), kTolerance, "after NaN");
    }
}

TEST(SphericalHarmonicEncoder, MovedFromEncoderStaysUsable)
{
    SphericalHarmonicEncoder original(7);
    SphericalHarmonicEncoder moved(std::move(original));
    // The new direction differs from the one computed at construction, so the moved-from object
    // really has to write into its arrays. The moved-to encoder gets no call and must still hold
    // the straight-up gains it took over.
    original.setDirection(0.3f, 0.4f); // the arrays of a moved-from encoder keep their size
    expectCoefficients(original, reference(7, 0.3f, 0.4f), kTolerance, "moved-from");
    expectCoefficients(moved, reference(7, 0.0f, 0.0f), kTolerance, "moved-to");
}

TEST(AssociatedLegendre, MatchesClosedFormsWithoutCondonShortleyPhase)
{
    struct Case
    {
        int n;
        int m;
        // Lambdas without captures convert to plain function pointers, which lets the table hold
        // each formula beside its indices.
        double (*closedForm)(double x);
    };
    // A negative m follows P(n, -m) = (-1)^m * (n - m)! / (n + m)! * P(n, m). For (2, -1) that is
    // -(1/6) * 3x * sqrt(1 - x²), hence the factor -0.5; for (3, -2) it is 15/120 = 1/8 with a
    // positive sign. When |m| exceeds n the value is 0.
    const Case cases[] = {
        {0, 0, [](double) { return 1.0; }},
        {1, 0, [](double x) { return x; }},
        {1, 1, [](double x) { return std::sqrt(1 - x * x); }},
        {2, 0, [](double x) { return (3 * x * x - 1) / 2; }},
        {2, 1, [](double x) { return 3 * x * std::sqrt(1 - x * x); }},
        {2, 2, [](double x) { return 3 * (1 - x * x); }},
        {3, 0, [](double x) { return (5 * x * x * x - 3 * x) / 2; }},
        {3, 1, [](double x) { return 1.5 * (5 * x * x - 1) * std::sqrt(1 - x * x); }},
        {3, 2, [](double x) { return 15 * x * (1 - x * x); }},
        {3, 3, [](double x) { return 15 * std::pow(1 - x * x, 1.5); }},
        {2, -1, [](double x) { return -0.5 * x * std::sqrt(1 - x * x); }},
        {3, -2, [](double x) { return x * (1 - x * x) / 8; }},
        {1, 2, [](double) { return 0.0; }},
        {2, -3, [](double) { return 0.0; }},
    };
    for (const Case& c : cases)
        for (const double x : {-1.0, -0.7, -0.2, 0.0, 0.35, 0.9, 1.0})
            EXPECT_NEAR(QLN::associatedLegendre(c.n, c.m, x), c.closedForm(x), 1e-12)
                << "P(" << c.n << ", " << c.m << ", " << x << ")";
}

TEST(EngineConstants, HrtfGridAndHybridWeights)
{
    // These compare exactly: 0.5 has an exact float representation and the offsets are whole
    // numbers.
    EXPECT_EQ(QLN::kHrtfGridResolution, 0.5f);
    EXPECT_EQ(QLN::kHrtfGridAzimuthOffset, 90);
    EXPECT_EQ(QLN::kHrtfGridElevationOffset, 45);

    const double n1 = std::sqrt(3.0 / (4.0 * kPi));
    const double n22 = std::sqrt(15.0 / (4.0 * kPi)) / 6.0;
    for (const double weight : QLN::kHybrid4Normalisation)
        EXPECT_NEAR(weight, n1, 1e-10);
    // The weights follow the hybrid channel order: four first-order-style values, then the pair
    // with |m| = 2, then the pair with |m| = 1 at twice that weight.
    const double expected8[8] = {n1, n1, n1, n1, n22, n22, 2 * n22, 2 * n22};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(QLN::kHybrid8Normalisation[i], expected8[i], 1e-10) << i;
}

} // namespace
