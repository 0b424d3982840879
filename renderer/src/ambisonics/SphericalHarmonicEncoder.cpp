/*
 * Computes, for one direction, the gain of each channel of an ambisonic format: a Legendre value
 * times a normalisation times the cosine or sine of a multiple of the azimuth. The constructor
 * sizes the arrays, setup() fills the channel table and weights and picks one of two computation
 * paths, and setDirection() runs that path when the angles change. Hybrid and Furse-Malham formats
 * follow the table channel by channel; the ACN formats walk orders and degrees, so that one
 * Legendre value serves both +m and -m. Each new direction overwrites the same coefficient array.
 */
#include "ambisonics/SphericalHarmonicEncoder.h"

#include "core/EngineConstants.h"
#include "dsp/EngineMath.h"
#include "renderer/Enumerations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QLN
{

namespace
{

/** (l - m)! / (l + m)! for 0 <= m <= l. */
double factorialRatio(int l, int m) noexcept
{
    // Only the factors that do not cancel are divided out, so no large factorial is formed: l = 2,
    // m = 1 divides by 2 and 3 and gives 1/6 = 1!/3!. For m = 0 the loop does not run and the
    // ratio is 1.
    double ratio = 1.0;
    for (int k = l - m + 1; k <= l + m; ++k)
        ratio /= k;
    return ratio;
}

/** Schmidt semi-normalisation: sqrt((2 - delta(m, 0)) (l - |m|)! / (l + |m|)!). */
double sn3d(int l, int m) noexcept
{
    // The factor depends on |m| alone: (2, 2) and (2, -2) both give sqrt(2 / 24) = 0.2887.
    const int absM = std::abs(m);
    return std::sqrt((absM == 0 ? 1.0 : 2.0) * factorialRatio(l, absM));
}

/** Order of ACN channel acn: floor(sqrt(acn)). */
int acnOrder(int acn) noexcept
{
    // Counting in integers avoids a rounded square root at the perfect squares: 8 gives 2 and 9
    // gives 3.
    int l = 0;
    while ((l + 1) * (l + 1) <= acn)
        ++l;
    return l;
}

// Furse-Malham channels W X Y Z R S T U V as (l, m) and the weight applied to their SN3D value.
struct FumaChannel
{
    int order;
    int degree;
    double weight;
};

constexpr double kInvSqrt2 = 0.70710678118654752440;     // 1 / sqrt(2)
constexpr double kTwoOverSqrt3 = 1.15470053837925152902; // 2 / sqrt(3)

constexpr FumaChannel kFumaChannels[9] = {
    {0, 0, kInvSqrt2},
    {1, 1, 1.0},
    {1, -1, 1.0},
    {1, 0, 1.0},
    {2, 0, 1.0},
    {2, 1, kTwoOverSqrt3},
    {2, -1, kTwoOverSqrt3},
    {2, 2, kTwoOverSqrt3},
    {2, -2, kTwoOverSqrt3},
};

// Hybrid channels as (l, m); their weights are the engine's hybrid normalisation tables.
constexpr int kHybridChannels[8][2] = {{0, 0}, {1, 1}, {1, -1}, {1, 0}, {2, 2}, {2, -2}, {2, 1}, {2, -1}};

// The eight-channel ACN format leaves out ACN 6.
constexpr int kAcnWithoutSix[8] = {0, 1, 2, 3, 4, 5, 7, 8};

// Folds every result that is not positive into -1, so an unknown format reports one value for both
// order and channel count, and loops up to that count do not run.
int orderOrMinusOne(int format) noexcept
{
    const int value = ambisonicOrder(static_cast<AmbisonicsFormat>(format));
    return value > 0 ? value : -1;
}

int channelsOrMinusOne(int format) noexcept
{
    const int value = ambisonicChannelCount(static_cast<AmbisonicsFormat>(format));
    return value > 0 ? value : -1;
}

} // namespace

double associatedLegendre(int n, int m, double x) noexcept
{
    const int absM = std::abs(m);
    if (n < absM)
        return 0.0;
    // The inner call has a positive degree, so this branch is entered at most once per evaluation.
    if (m < 0)
    {
        const double sign = (absM % 2 == 0) ? 1.0 : -1.0;
        return sign * factorialRatio(n, absM) * associatedLegendre(n, absM, x);
    }
    if (n == m)
    {
        double doubleFactorial = 1.0; // (2m - 1)!!, with (-1)!! = 1
        for (int k = 2 * m - 1; k > 1; k -= 2)
            doubleFactorial *= k;
        // x has to lie in [-1, 1], since an odd m takes a square root of 1 - x * x; a cosine meets
        // this.
        return doubleFactorial * std::pow(1.0 - x * x, 0.5 * m);
    }
    if (n == m + 1)
        return x * (2 * m + 1) * associatedLegendre(m, m, x);
    // n - m is at least 2 here, so the division is defined. Each call makes two more, so the cost
    // climbs quickly with n - m. P(2, 0, 0.5) = (3 * 0.5 * 0.5 - 1 * 1) / 2 = -0.125.
    return ((2 * n - 1) * x * associatedLegendre(n - 1, m, x) -
            (n + m - 1) * associatedLegendre(n - 2, m, x)) /
           (n - m);
}

SphericalHarmonicEncoder::SphericalHarmonicEncoder(int formatValue)
    : order(orderOrMinusOne(formatValue)), numChannels(channelsOrMinusOne(formatValue)), format(formatValue)
{
    if (numChannels > 0)
    {
        channelTable.assign(static_cast<std::size_t>(numChannels), Harmonic{0, 0});
        normalisation.assign(static_cast<std::size_t>(numChannels), 0.0);
        coefficients.assign(static_cast<std::size_t>(numChannels), 0.0f);
    }
    // setup() writes by index and needs the arrays sized above. The stored polar angle starts at
    // -1, so direction (0, 0) counts as new and the first coefficients are computed.
    setup();
    setDirection(0.0f, 0.0f);
}

void SphericalHarmonicEncoder::setup()
{
    switch (static_cast<AmbisonicsFormat>(format))
    {
    case AmbisonicsFormat::Hybrid4:
    case AmbisonicsFormat::Hybrid8:
    {
        const double* weights = format == static_cast<int>(AmbisonicsFormat::Hybrid4) ? kHybrid4Normalisation
                                                                                      : kHybrid8Normalisation;
        for (int i = 0; i < numChannels; ++i)
        {
            channelTable[i] = Harmonic{kHybridChannels[i][0], kHybridChannels[i][1]};
            normalisation[i] = weights[i];
        }
        perChannel = true;
        break;
    }
    case AmbisonicsFormat::FumaFirstOrder:
    case AmbisonicsFormat::FumaSecondOrder:
        for (int i = 0; i < numChannels; ++i)
        {
            const FumaChannel& c = kFumaChannels[i];
            channelTable[i] = Harmonic{c.order, c.degree};
            normalisation[i] = c.weight * sn3d(c.order, c.degree);
        }
        perChannel = true;
        break;
    case AmbisonicsFormat::AmbixFirstOrder:
    case AmbisonicsFormat::AmbixSecondOrder:
    case AmbisonicsFormat::AmbixSecondOrder8:
    case AmbisonicsFormat::AmbixThirdOrder:
    {
        const bool withoutSix = format == static_cast<int>(AmbisonicsFormat::AmbixSecondOrder8);
        for (int i = 0; i < numChannels; ++i)
        {
            const int acn = withoutSix ? kAcnWithoutSix[i] : i;
            const int l = acnOrder(acn);
            // Order l starts at ACN l * l with degree -l, so ACN 7 gives l = 2 and m = 7 - 4 - 2 =
            // 1. In the eight-channel format that harmonic sits in channel 6.
            const int m = acn - l * l - l;
            channelTable[i] = Harmonic{l, m};
            normalisation[i] = sn3d(l, m);
        }
        perChannel = false;
        break;
    }
    default: // unknown format: no channels
        break;
    }
}

SphericalHarmonicEncoder::Angles
SphericalHarmonicEncoder::anglesOf(double azimuthDegrees, double elevationDegrees, bool hybridFrame) noexcept
{
    // The engine counts azimuth to the right, the encoder counter-clockwise, hence the
    // subtraction. A source at 90 degrees right becomes -90, wrapped to 270, in the ACN frame, and
    // 0 in the hybrid frame, where channel (1, 1) then points right.
    double azimuth = ((hybridFrame ? 90.0 : 0.0) - azimuthDegrees) * kPi / 180.0;
    if (azimuth < 0.0)
        azimuth += kTwoPi;
    return Angles{azimuth, std::clamp((90.0 - elevationDegrees) * kPi / 180.0, 0.0, kPi)};
}

void SphericalHarmonicEncoder::setDirection(float newAzimuth, float newPolar) noexcept
{
    if (newAzimuth == azimuth && newPolar == polar)
        return;
    // The angles are stored even when there are no channels, so a repeated call still returns at
    // the comparison.
    azimuth = newAzimuth;
    polar = newPolar;
    if (numChannels <= 0)
        return;

    const double cosPolar = std::cos(static_cast<double>(polar));
    const double phi = static_cast<double>(azimuth);
    if (perChannel)
        computeChannelByChannel(cosPolar, phi);
    else
        computeInAcnOrder(cosPolar, phi);
    // Reached only after a real computation, so the count stays 0 for an unknown format.
    ++recomputeCount;
}

void SphericalHarmonicEncoder::computeChannelByChannel(double cosPolar, double phi) noexcept
{
    for (int i = 0; i < numChannels; ++i)
    {
        const int l = channelTable[i].order;
        const int m = channelTable[i].degree;
        const int absM = std::abs(m);
        // |m| is passed because normalisation already holds the factor for the signed degree;
        // passing a negative m would apply the factorial ratio twice.
        double e = associatedLegendre(l, absM, cosPolar) * normalisation[i];
        if (m < 0)
            e *= std::sin(absM * phi);
        else if (m > 0)
            e *= std::cos(absM * phi);
        coefficients[i] = static_cast<float>(e);
    }
}

void SphericalHarmonicEncoder::computeInAcnOrder(double cosPolar, double phi) noexcept
{
    // Every P(l, m) once, by associatedLegendre()'s own steps in its order, so the values are its values.
    double legendre[kTableOrder + 1][kTableOrder + 1];
    // Above kTableOrder the table stays unfilled and unread, and the loop below calls
    // associatedLegendre() instead.
    const bool tabled = order <= kTableOrder;
    if (tabled)
    {
        const double x = cosPolar;
        // Each column m starts from its two seeds, (m, m) and (m + 1, m), because the recurrence
        // reads the two rows above. Entries with n < m are left unset; the loop below keeps m <= l
        // and does not read them.
        for (int m = 0; m <= order; ++m)
        {
            double doubleFactorial = 1.0; // (2m - 1)!!, with (-1)!! = 1
            for (int k = 2 * m - 1; k > 1; k -= 2)
                doubleFactorial *= k;
            // pow(s, 0) is 1 and pow(s, 1) is s, exactly: only the odd powers need the library.
            const double s = 1.0 - x * x;
            legendre[m][m] = doubleFactorial * (m == 0 ? 1.0 : (m == 2 ? s : std::pow(s, 0.5 * m)));
            // At m = order there is no row m + 1; for order 3 the write would land outside the
            // table.
            if (m + 1 <= order)
                legendre[m + 1][m] = x * (2 * m + 1) * legendre[m][m];
            for (int n = m + 2; n <= order; ++n)
                legendre[n][m] =
                    ((2 * n - 1) * x * legendre[n - 1][m] - (n + m - 1) * legendre[n - 2][m]) / (n - m);
        }
    }
    for (int l = 0; l <= order; ++l)
    {
        // ACN of degree 0 in order l; degrees +m and -m lie at equal distances on either side. For
        // l = 2 the centre is 6 and m = 2 uses 8 and 4.
        const int centre = l * (l + 1);
        for (int m = 0; m <= l; ++m)
        {
            const int positive = channelOfAcn(centre + m);
            if (positive < 0)
                continue; // only the (2, 0) channel of the eight-channel format, which has no sine partner
            const double p = tabled ? legendre[l][m] : associatedLegendre(l, m, cosPolar);
            const double e = p * normalisation[positive];
            if (m == 0)
            {
                coefficients[positive] = static_cast<float>(e);
            }
            else
            {
                // SN3D is symmetric in m: the factor of degree +m serves -m too.
                coefficients[positive] = static_cast<float>(std::cos(m * phi) * e);
                coefficients[channelOfAcn(centre - m)] = static_cast<float>(std::sin(m * phi) * e);
            }
        }
    }
}

// Inverse of kAcnWithoutSix for the eight-channel format: 0 to 5 stay, 7 becomes 6 and 8 becomes
// 7. For the other formats the ACN is the channel index, returned without a range check.
int SphericalHarmonicEncoder::channelOfAcn(int acn) const noexcept
{
    if (format != static_cast<int>(AmbisonicsFormat::AmbixSecondOrder8))
        return acn;
    if (acn == 6)
        return -1;
    return acn > 6 ? acn - 1 : acn;
}

int SphericalHarmonicEncoder::getChannelOrder(int channel) const noexcept
{
    if (channel < 0 || channel >= numChannels)
        return -1;
    return channelTable[channel].order;
}

int SphericalHarmonicEncoder::getChannelDegree(int channel) const noexcept
{
    // 0 is also a real degree, so a caller that must detect a bad channel has to use
    // getChannelOrder() or the channel count.
    if (channel < 0 || channel >= numChannels)
        return 0;
    return channelTable[channel].degree;
}

} // namespace QLN
