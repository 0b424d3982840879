#pragma once

#include <cstdint>
#include <vector>

namespace QLN
{

/** Associated Legendre function P(n, m, x) without the Condon-Shortley phase, by recursion on n.
    0 for n < |m|; a negative m gives the value for |m| times (-1)^|m| (n - |m|)! / (n + |m|)!. */
double associatedLegendre(int n, int m, double x) noexcept;

/** Values of the real spherical harmonics that an ambisonic format carries, for one direction, in the
    format's channel order and normalisation (the gains that encode a point source in that direction).

    Formats (QLN::AmbisonicsFormat as int): 0 and 1 hybrid (channels W, (1, 1), (1, -1), (1, 0) and for
    1 also (2, 2), (2, -2), (2, 1), (2, -1), weights from the engine constants); 2 and 3 Furse-Malham
    (W X Y Z, then R S T U V; W weighted 1/sqrt(2), S T U V 2/sqrt(3) times their SN3D value); 4, 5, 7 ACN
    with SN3D; 6 ACN 0 to 5, 7, 8 with SN3D. Any other value gives order and channel count -1 and no
    coefficients.

    Built for one format and never switched. setDirection() neither allocates nor throws. */
class SphericalHarmonicEncoder
{
  public:
    /** Sets up the channel table and normalisation of the format and computes the coefficients of
        azimuth 0, polar angle 0. */
    explicit SphericalHarmonicEncoder(int format);

    // Copying gives an independent encoder; no move operations are declared, so a move copies too and
    // never leaves an encoder whose arrays are shorter than its channel count.
    SphericalHarmonicEncoder(const SphericalHarmonicEncoder&) = default;
    SphericalHarmonicEncoder& operator=(const SphericalHarmonicEncoder&) = default;

    /** Fills the channel table, the normalisations and the computation path for the format. */
    void setup();

    /** The encoder's angles of an engine direction. */
    struct Angles
    {
        double azimuth; ///< radians in [0, 2 pi)
        double polar;   ///< radians from +z, in [0, pi]
    };

    /** The angles of a direction given as the engine gives it (degrees; azimuth positive to the right,
        elevation positive up): azimuth (90 in the hybrid formats' frame, else 0) minus the engine's azimuth,
        wrapped once into [0, 2 pi); polar angle 90 minus the elevation, limited to [0, pi]. */
    static Angles anglesOf(double azimuthDegrees, double elevationDegrees, bool hybridFrame) noexcept;

    /** Azimuth and polar angle (from +z) in radians. Returns at once when both equal the direction last
        computed (exact comparison, so a NaN angle recomputes every time); otherwise recomputes every
        coefficient. */
    void setDirection(float azimuth, float polar) noexcept;

    int getOrder() const noexcept { return order; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Order l of a channel; -1 for a channel outside 0 .. numChannels - 1. */
    int getChannelOrder(int channel) const noexcept;

    /** Degree m of a channel; 0 for a channel outside 0 .. numChannels - 1. */
    int getChannelDegree(int channel) const noexcept;

    /** numChannels coefficients of the direction last set (null for an unknown format). */
    const float* getCoefficients() const noexcept { return coefficients.data(); }

    /** How many times the coefficients were computed (construction included). */
    std::uint64_t getRecomputeCount() const noexcept { return recomputeCount; }

  private:
    struct Harmonic
    {
        int order;
        int degree;
    };

    void computeChannelByChannel(double cosPolar, double phi) noexcept;
    /** Orders up to this one take the Legendre values from a table filled once per direction. */
    static constexpr int kTableOrder = 3;
    void computeInAcnOrder(double cosPolar, double phi) noexcept;
    int channelOfAcn(int acn) const noexcept;

    int order;
    int numChannels;
    bool perChannel = false;
    float azimuth = 0.0f;
    float polar = -1.0f;
    int format;
    std::vector<Harmonic> channelTable;
    std::vector<double> normalisation;
    std::vector<float> coefficients;
    std::uint64_t recomputeCount = 0;
};

} // namespace QLN
