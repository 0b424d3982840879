// Generates the response sets of the ambisonic binaural renderer from a measured HRIR set in a SOFA file
// (the MIT KEMAR set that Debian's libmysofa installs):
//
//     ombra_binaural_sets [--sofa FILE] [--out DIR] [--report]
//
// writes DIR/AmbiBinauralCoefficients2OA.cpp and DIR/AmbiBinauralCoefficients3OA.cpp (default DIR: the
// current folder). --report prints, instead of writing, how well the sets reproduce the measured
// interaural level and time differences. Everything runs in double precision with fixed loops, so a run
// reproduces the committed files byte for byte. README.md beside this file describes the method.

#include "Fourier.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// ------------------------------------------------------------------------------------------------------------
// The sets to make: order, rate and the tap count of each harmonic in ACN order.

struct SetLayout
{
    int order;
    int rate;
    std::vector<int> taps;
};

const SetLayout kSets[] = {
    {2, 44100, {161, 165, 163, 69, 65, 160, 164, 64, 166}},
    {2, 48000, {180, 184, 181, 77, 80, 179, 183, 84, 185}},
    {2, 96000, {381, 388, 383, 174, 180, 378, 386, 188, 390}},
    {2, 192000, {742, 755, 747, 329, 340, 736, 752, 356, 759}},
    {3, 44100, {161, 165, 164, 69, 68, 160, 164, 64, 166, 156, 66, 158, 161, 79, 69, 74}},
    {3, 48000, {180, 183, 182, 77, 73, 179, 183, 84, 185, 175, 104, 175, 179, 142, 91, 73}},
    {3, 96000, {381, 387, 385, 174, 175, 378, 386, 188, 390, 370, 228, 370, 379, 304, 202, 175}},
    {3, 192000, {742, 755, 750, 329, 331, 735, 752, 356, 760, 721, 436, 721, 738, 588, 385, 331}},
};

const int kRates[] = {44100, 48000, 96000, 192000};

// ------------------------------------------------------------------------------------------------------------
// Design parameters (README.md explains each).

constexpr double kBandEdgeStart = 20000.0; // raised-cosine roll-off of the measured band starts here (Hz)
constexpr double kOnsetThreshold = 0.2;    // onset = first sample reaching this fraction of the peak
constexpr int kOnsetMargin = 20;           // samples (at the measured rate) kept before the earliest onset
constexpr double kRegularisation = 1e-3;   // Tikhonov weight relative to the mean diagonal of Y'WY
constexpr double kCrossover = 1500.0;      // complex fit below, magnitude fit above (Hz)
constexpr double kPowerFloor = 0.1;        // floor of the power weighting, relative to the mean power
constexpr double kFadeFraction = 0.125;    // half-Hann fade over this part of each response's end
constexpr double kLowEndStart = 200.0;     // below: each response keeps its level and delay of this frequency
constexpr double kLowEndEnd = 300.0;       // measured responses from here up, blended in between (Hz)
constexpr int kDiffusePasses = 3;          // passes of the diffuse-field correction of the finished set

// ------------------------------------------------------------------------------------------------------------
// Measured data.

struct Direction
{
    double azimuth;   // degrees, positive to the left (SOFA and ambiX agree)
    double elevation; // degrees, positive up
};

struct Measurements
{
    int rate = 0;
    int length = 0;
    std::vector<Direction> directions;
    std::vector<std::vector<double>> left;  // left-ear HRIR per direction
    std::vector<std::vector<double>> right; // right-ear HRIR per direction
};

Measurements loadSofa(const std::string& path)
{
    int err = 0;
    MYSOFA_HRTF* hrtf = mysofa_load(path.c_str(), &err);
    if (hrtf == nullptr || err != MYSOFA_OK)
        throw std::runtime_error("cannot read " + path + " (libmysofa error " + std::to_string(err) + ")");
    Measurements m;
    try
    {
        if (hrtf->R != 2 || hrtf->DataSamplingRate.elements < 1 || hrtf->ReceiverPosition.elements < 6)
            throw std::runtime_error("expected two receivers and one sampling rate");
        const char* type = mysofa_getAttribute(hrtf->SourcePosition.attributes, const_cast<char*>("Type"));
        if (type == nullptr || std::strcmp(type, "spherical") != 0)
            mysofa_tospherical(hrtf);
        m.rate = static_cast<int>(hrtf->DataSamplingRate.values[0]);
        m.length = static_cast<int>(hrtf->N);
        // SOFA's frame: x to the front, y to the left, z up. The receiver with the larger y is the left ear.
        const int leftReceiver = hrtf->ReceiverPosition.values[1] > hrtf->ReceiverPosition.values[4] ? 0 : 1;
        for (unsigned i = 0; i < hrtf->M; ++i)
        {
            m.directions.push_back(
                {hrtf->SourcePosition.values[3 * i], hrtf->SourcePosition.values[3 * i + 1]});
            for (int ear = 0; ear < 2; ++ear)
            {
                const float* ir = hrtf->DataIR.values + (static_cast<size_t>(i) * 2 + ear) * hrtf->N;
                std::vector<double> taps(ir, ir + hrtf->N);
                (ear == leftReceiver ? m.left : m.right).push_back(std::move(taps));
            }
        }
    }
    catch (...)
    {
        mysofa_free(hrtf);
        throw;
    }
    mysofa_free(hrtf);
    return m;
}

// FNV-1a 64 of the input file: the data files name the exact input they were made from.
std::uint64_t fileHash(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::uint64_t hash = 1469598103934665603ull;
    char c;
    while (file.get(c))
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// ------------------------------------------------------------------------------------------------------------
// Spherical harmonics: ACN order, SN3D, no Condon-Shortley phase (ambiX).

double factorial(int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// Associated Legendre function P(n, m, x) for m >= 0, without the Condon-Shortley phase.
double legendre(int n, int m, double x)
{
    double pmm = 1.0;
    const double s = std::sqrt(std::max(0.0, 1.0 - x * x));
    for (int i = 1; i <= m; ++i)
        pmm *= (2.0 * i - 1.0) * s;
    if (n == m)
        return pmm;
    double pm1 = x * (2.0 * m + 1.0) * pmm;
    if (n == m + 1)
        return pm1;
    double pn = 0.0;
    for (int l = m + 2; l <= n; ++l)
    {
        pn = (x * (2.0 * l - 1.0) * pm1 - (l + m - 1.0) * pmm) / (l - m);
        pmm = pm1;
        pm1 = pn;
    }
    return pn;
}

std::vector<double> harmonics(int order, double azimuthDeg, double elevationDeg)
{
    const double phi = azimuthDeg * kPi / 180.0;
    const double x = std::sin(elevationDeg * kPi / 180.0);
    std::vector<double> y;
    for (int n = 0; n <= order; ++n)
        for (int m = -n; m <= n; ++m)
        {
            const int a = std::abs(m);
            const double norm = std::sqrt((a == 0 ? 1.0 : 2.0) * factorial(n - a) / factorial(n + a));
            const double p = norm * legendre(n, a, x);
            y.push_back(m < 0 ? p * std::sin(a * phi) : p * std::cos(a * phi));
        }
    return y;
}

// ------------------------------------------------------------------------------------------------------------
// Numerics.

using binauralsets::fft;

// Solves A X = B for symmetric positive definite A (k x k, row-major) by Cholesky; B is k x cols.
std::vector<double> choleskySolve(std::vector<double> a, std::vector<double> b, int k, int cols)
{
    for (int j = 0; j < k; ++j)
    {
        double d = a[j * k + j];
        for (int p = 0; p < j; ++p)
            d -= a[j * k + p] * a[j * k + p];
        if (d <= 0.0)
            throw std::runtime_error("normal matrix not positive definite");
        a[j * k + j] = std::sqrt(d);
        for (int i = j + 1; i < k; ++i)
        {
            double s = a[i * k + j];
            for (int p = 0; p < j; ++p)
                s -= a[i * k + p] * a[j * k + p];
            a[i * k + j] = s / a[j * k + j];
        }
    }
    for (int c = 0; c < cols; ++c)
    {
        for (int i = 0; i < k; ++i)
        {
            double s = b[i * cols + c];
            for (int p = 0; p < i; ++p)
                s -= a[i * k + p] * b[p * cols + c];
            b[i * cols + c] = s / a[i * k + i];
        }
        for (int i = k - 1; i >= 0; --i)
        {
            double s = b[i * cols + c];
            for (int p = i + 1; p < k; ++p)
                s -= a[p * k + i] * b[p * cols + c];
            b[i * cols + c] = s / a[i * k + i];
        }
    }
    return b;
}

// Weighted, regularised least-squares projector onto a subset of harmonics: x = P t with
// P = (Ys' W Ys + lambda I)^-1 Ys' W, for targets t over all directions. Rows of P follow `subset`.
struct Projector
{
    std::vector<int> subset;
    std::vector<double> p; // subset.size() x numDirections
};

Projector makeProjector(const std::vector<std::vector<double>>& y, const std::vector<double>& weights,
                        const std::vector<int>& subset, double lambda)
{
    const int d = static_cast<int>(y.size());
    const int k = static_cast<int>(subset.size());
    std::vector<double> a(static_cast<size_t>(k) * k, 0.0);
    std::vector<double> b(static_cast<size_t>(k) * d, 0.0);
    for (int i = 0; i < k; ++i)
    {
        for (int j = 0; j < k; ++j)
        {
            double s = 0.0;
            for (int q = 0; q < d; ++q)
                s += y[q][subset[i]] * weights[q] * y[q][subset[j]];
            a[i * k + j] = s;
        }
        a[i * k + i] += lambda;
        for (int q = 0; q < d; ++q)
            b[static_cast<size_t>(i) * d + q] = y[q][subset[i]] * weights[q];
    }
    return {subset, choleskySolve(a, b, k, d)};
}

// Solid-angle weight of each direction: the rings of equal elevation are split at the mid-elevations.
std::vector<double> quadratureWeights(const std::vector<Direction>& dirs)
{
    std::vector<double> elevations;
    for (const auto& dir : dirs)
        elevations.push_back(dir.elevation);
    std::sort(elevations.begin(), elevations.end());
    elevations.erase(std::unique(elevations.begin(), elevations.end()), elevations.end());
    const size_t rings = elevations.size();
    std::vector<double> weights;
    for (const auto& dir : dirs)
    {
        const size_t r = static_cast<size_t>(
            std::lower_bound(elevations.begin(), elevations.end(), dir.elevation) - elevations.begin());
        const double below = r > 0 ? elevations[r - 1] : elevations[0] - (elevations[1] - elevations[0]);
        const double above = r + 1 < rings ? elevations[r + 1] : 90.0 + (90.0 - elevations[r]);
        const double lo = std::max(-90.0, 0.5 * (below + elevations[r]));
        const double hi = std::min(90.0, 0.5 * (above + elevations[r]));
        int count = 0;
        for (const auto& other : dirs)
            count += other.elevation == dir.elevation ? 1 : 0;
        weights.push_back(2.0 * kPi * (std::sin(hi * kPi / 180.0) - std::sin(lo * kPi / 180.0)) / count);
    }
    return weights;
}

// ------------------------------------------------------------------------------------------------------------
// The measured responses as spectra on the bins of an FFT at another rate.

int fftSizeFor(int rate)
{
    int n = 1024;
    while (n * 48000 < 1024 * rate)
        n *= 2;
    return n;
}

double bandEdge(double f, double nyquistIn)
{
    if (f <= kBandEdgeStart)
        return 1.0;
    if (f >= nyquistIn)
        return 0.0;
    const double c = std::cos(0.5 * kPi * (f - kBandEdgeStart) / (nyquistIn - kBandEdgeStart));
    return c * c;
}

// Spectrum of each response at f_i = i rate / fftSize (i = 0 .. fftSize / 2), delayed by -delay input
// samples: the band-limited (ideal) resampling of the measured response, with a raised-cosine band edge.
std::vector<std::vector<Complex>> spectraAtRate(const std::vector<std::vector<double>>& irs, int inRate,
                                                int rate, int fftSize, int delay)
{
    const int bins = fftSize / 2 + 1;
    const int length = static_cast<int>(irs[0].size());
    // exact argument reduction: phase of tap n at bin i is 2 pi (i rate (n - delay) mod (fftSize inRate)) /
    // ...
    const std::int64_t period = static_cast<std::int64_t>(fftSize) * inRate;
    std::vector<Complex> twiddle(static_cast<size_t>(bins) * length);
    for (int i = 0; i < bins; ++i)
        for (int n = 0; n < length; ++n)
        {
            std::int64_t r = (static_cast<std::int64_t>(i) * rate * (n - delay)) % period;
            if (r < 0)
                r += period;
            const double a = -2.0 * kPi * static_cast<double>(r) / static_cast<double>(period);
            twiddle[static_cast<size_t>(i) * length + n] = Complex(std::cos(a), std::sin(a));
        }
    std::vector<std::vector<Complex>> spectra;
    for (const auto& ir : irs)
    {
        std::vector<Complex> s(bins);
        for (int i = 0; i < bins; ++i)
        {
            const double f = static_cast<double>(i) * rate / fftSize;
            const double edge = bandEdge(f, 0.5 * inRate);
            if (edge == 0.0)
                continue;
            Complex acc = 0.0;
            const Complex* tw = &twiddle[static_cast<size_t>(i) * length];
            for (int n = 0; n < length; ++n)
                acc += ir[n] * tw[n];
            s[i] = acc * edge;
        }
        spectra.push_back(std::move(s));
    }
    return spectra;
}

// Real impulse response of a half spectrum (bins 0 .. n/2).
std::vector<double> inverseReal(const std::vector<Complex>& half, int n)
{
    std::vector<Complex> full(n);
    for (int i = 0; i <= n / 2; ++i)
    {
        full[i] = half[i];
        if (i > 0 && i < n / 2)
            full[n - i] = std::conj(half[i]);
    }
    full[0] = full[0].real();
    full[n / 2] = full[n / 2].real();
    fft(full, +1);
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = full[i].real() / n;
    return out;
}

// ------------------------------------------------------------------------------------------------------------
// Diffuse-field equalisation.

// The minimum-phase half spectrum (bins 0 .. n/2) with the given magnitudes (positive), by the real cepstrum
// on n points: the cepstrum of the log magnitude is folded onto its causal half and exponentiated back.
std::vector<Complex> minimumPhase(const std::vector<double>& magnitude, int n)
{
    std::vector<Complex> c(n);
    for (int i = 0; i < n; ++i)
        c[i] = std::log(magnitude[i <= n / 2 ? i : n - i]);
    fft(c, +1);
    std::vector<Complex> folded(n);
    folded[0] = c[0].real() / n;
    folded[n / 2] = c[n / 2].real() / n;
    for (int i = 1; i < n / 2; ++i)
        folded[i] = 2.0 * c[i].real() / n;
    fft(folded, -1);
    std::vector<Complex> half(n / 2 + 1);
    for (int i = 0; i <= n / 2; ++i)
        half[i] = std::exp(folded[i]);
    return half;
}

// Mean power of the responses over the measured directions, weighted by solid angle, per bin.
std::vector<double> diffuseFieldPower(const std::vector<std::vector<Complex>>& spectra,
                                      const std::vector<double>& weights)
{
    std::vector<double> power(spectra[0].size(), 0.0);
    double total = 0.0;
    for (size_t q = 0; q < spectra.size(); ++q)
    {
        for (size_t i = 0; i < power.size(); ++i)
            power[i] += weights[q] * std::norm(spectra[q][i]);
        total += weights[q];
    }
    for (double& p : power)
        p /= total;
    return power;
}

// The measured responses divided by the minimum-phase response whose power is their diffuse-field mean:
// what the measuring loudspeaker, the microphone and the ear canal add to every direction alike goes, and
// with it the common colour; the differences between the directions, and so between the ears, stay.
// The mean is held at its value at kBandEdgeStart above that frequency (the band edge stays) and at
// kLowEndStart below that one. Below kLowEndStart, where the loudspeaker gave little and the 512 taps hold
// little, each response is its level and phase delay at kLowEndStart (a pure delay of that level): the
// diffuse field stays at unity down to 0 Hz and the low-frequency time differences are those measured at
// kLowEndStart, taken against the frontal direction, whose delay is the head centre's. Between kLowEndStart
// and kLowEndEnd the log magnitude and the phase pass from the one to the other on a raised cosine.
std::vector<std::vector<Complex>> equaliseDiffuseField(const std::vector<std::vector<Complex>>& spectra,
                                                       const std::vector<double>& weights, size_t front,
                                                       int rate, int fftSize, double frontDelay)
{
    const int bins = fftSize / 2 + 1;
    const double binWidth = static_cast<double>(rate) / fftSize;
    const int low = static_cast<int>(std::lround(kLowEndStart / binWidth));
    const int high = static_cast<int>(std::floor(kBandEdgeStart / binWidth));
    const std::vector<double> power = diffuseFieldPower(spectra, weights);
    std::vector<double> magnitude(bins);
    for (int i = 0; i < bins; ++i)
    {
        magnitude[i] = std::sqrt(power[std::min(std::max(i, low), high)]);
        if (!(magnitude[i] > 0.0) || !std::isfinite(magnitude[i]))
            throw std::runtime_error("the measured responses have no power at " +
                                     std::to_string(std::min(std::max(i, low), high) * binWidth) + " Hz");
    }
    const std::vector<Complex> common = minimumPhase(magnitude, fftSize);

    std::vector<std::vector<Complex>> out(spectra.size(), std::vector<Complex>(bins));
    for (size_t q = 0; q < spectra.size(); ++q)
        for (int i = 0; i < bins; ++i)
            out[q][i] = spectra[q][i] / common[i];

    const double fLow = low * binWidth;
    const Complex frontAtLow = out[front][low];
    for (auto& s : out)
    {
        const double level = std::abs(s[low]);
        const double delay = frontDelay - std::arg(s[low] / frontAtLow) / (2.0 * kPi * fLow);
        for (int i = 0; i < bins; ++i)
        {
            const double f = i * binWidth;
            if (f >= kLowEndEnd)
                break;
            const Complex extension = std::polar(level, -2.0 * kPi * f * delay);
            if (i <= low)
            {
                s[i] = extension;
                continue;
            }
            const double c = std::cos(0.5 * kPi * (f - fLow) / (kLowEndEnd - fLow));
            const double keep = 1.0 - c * c; // share of the measured response
            const double logMagnitude = keep * std::log(std::abs(s[i])) + (1.0 - keep) * std::log(level);
            const double phase = std::arg(extension) + keep * std::arg(s[i] / extension);
            s[i] = std::polar(std::exp(logMagnitude), phase);
        }
        s[0] = s[0].real();
    }
    return out;
}

// Diffuse-field power of a set per bin, over W's: the mean over the sphere of the power of the rendered
// plane waves. The harmonics are orthogonal and an SN3D harmonic of degree n has mean square 1 / (2n + 1).
std::vector<double> diffuseFieldOfSet(const std::vector<std::vector<Complex>>& harmonicSpectra)
{
    std::vector<double> power(harmonicSpectra[0].size(), 0.0);
    for (size_t k = 0; k < harmonicSpectra.size(); ++k)
    {
        int n = 0;
        while (static_cast<size_t>((n + 1) * (n + 1)) <= k)
            ++n;
        for (size_t i = 0; i < power.size(); ++i)
            power[i] += std::norm(harmonicSpectra[k][i]) / (2 * n + 1);
    }
    return power;
}

std::vector<Complex> spectrumOf(const std::vector<double>& x, int fftSize)
{
    std::vector<Complex> s(fftSize);
    for (size_t n = 0; n < x.size() && n < static_cast<size_t>(fftSize); ++n)
        s[n] = x[n];
    fft(s, -1);
    s.resize(fftSize / 2 + 1);
    return s;
}

// Mean over the bins within a twelfth of an octave on either side of each bin.
std::vector<double> smoothOverSixthOctaves(const std::vector<double>& x)
{
    const double ratio = std::pow(2.0, 1.0 / 12.0);
    std::vector<double> out(x.size());
    out[0] = x[0];
    for (size_t i = 1; i < x.size(); ++i)
    {
        const size_t lo = std::max<size_t>(1, static_cast<size_t>(std::ceil(i / ratio)));
        const size_t hi = std::min(x.size() - 1, static_cast<size_t>(std::floor(i * ratio)));
        double sum = 0.0;
        for (size_t j = lo; j <= hi; ++j)
            sum += x[j];
        out[i] = sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

// ------------------------------------------------------------------------------------------------------------
// One response set.

struct ResponseSet
{
    const SetLayout* layout;
    std::vector<std::vector<float>> taps; // per harmonic
    double tailEnergy = 0.0;              // share of the fitted energy cut off by the tap counts
};

ResponseSet makeSet(const SetLayout& layout, const Measurements& m,
                    const std::vector<std::vector<Complex>>& spectra, const std::vector<double>& weights,
                    int fftSize, double groupDelay)
{
    const int numHarmonics = (layout.order + 1) * (layout.order + 1);
    const int numDirs = static_cast<int>(m.directions.size());
    const int bins = fftSize / 2 + 1;
    std::vector<std::vector<double>> y;
    for (const auto& dir : m.directions)
        y.push_back(harmonics(layout.order, dir.azimuth, dir.elevation));

    double trace = 0.0;
    for (int q = 0; q < numDirs; ++q)
        for (int k = 0; k < numHarmonics; ++k)
            trace += weights[q] * y[q][k] * y[q][k];
    const double lambda = kRegularisation * trace / numHarmonics;

    std::vector<int> all(numHarmonics);
    for (int k = 0; k < numHarmonics; ++k)
        all[k] = k;

    // Magnitude least squares, bin by bin: complex targets below the crossover; above it each direction
    // keeps its measured magnitude and takes the phase of the previous bin's fit, advanced by the group
    // delay of the head centre so that the fitted responses stay causal. Each bin weighs the directions
    // by solid angle and by the inverse square root of their power (floored), so that the quiet
    // contralateral responses are fitted nearly as well as the loud ipsilateral ones.
    const Complex advance = std::polar(1.0, -2.0 * kPi * layout.rate / fftSize * groupDelay);
    std::vector<std::vector<Complex>> fitted(numHarmonics, std::vector<Complex>(bins));
    std::vector<Complex> target(numDirs);
    std::vector<double> binWeights(numDirs);
    for (int i = 0; i < bins; ++i)
    {
        const double f = static_cast<double>(i) * layout.rate / fftSize;
        for (int q = 0; q < numDirs; ++q)
        {
            if (f < kCrossover || i == 0)
                target[q] = spectra[q][i];
            else
            {
                Complex est = 0.0;
                for (int k = 0; k < numHarmonics; ++k)
                    est += y[q][k] * fitted[k][i - 1];
                const double magnitude = std::abs(spectra[q][i]);
                const double length = std::abs(est);
                target[q] = length > 0.0 ? est * (magnitude / length) * advance : Complex(magnitude, 0.0);
            }
        }
        double meanPower = 0.0, totalWeight = 0.0;
        for (int q = 0; q < numDirs; ++q)
        {
            meanPower += weights[q] * std::norm(spectra[q][i]);
            totalWeight += weights[q];
        }
        meanPower = meanPower > 0.0 ? meanPower / totalWeight : 1.0;
        for (int q = 0; q < numDirs; ++q)
            binWeights[q] =
                weights[q] * std::sqrt(meanPower / (std::norm(spectra[q][i]) + kPowerFloor * meanPower));
        const Projector projector = makeProjector(y, binWeights, all, lambda);
        for (int k = 0; k < numHarmonics; ++k)
        {
            Complex s = 0.0;
            const double* row = &projector.p[static_cast<size_t>(k) * numDirs];
            for (int q = 0; q < numDirs; ++q)
                s += row[q] * target[q];
            fitted[k][i] = s;
        }
    }

    // Back to the time domain: the fitted response of each direction, then a least-squares fit per
    // sample over the harmonics whose response is still running at that sample: where a short response
    // ends, the longer ones take over what they can of it.
    const int maxTaps = *std::max_element(layout.taps.begin(), layout.taps.end());
    std::vector<Projector> cache;
    const auto toTaps = [&](const std::vector<std::vector<Complex>>& spectraOfHarmonics)
    {
        std::vector<std::vector<double>> fittedIrs(numHarmonics);
        for (int k = 0; k < numHarmonics; ++k)
            fittedIrs[k] = inverseReal(spectraOfHarmonics[k], fftSize);
        std::vector<std::vector<double>> t(numDirs, std::vector<double>(fftSize, 0.0));
        for (int q = 0; q < numDirs; ++q)
            for (int k = 0; k < numHarmonics; ++k)
                for (int n = 0; n < fftSize; ++n)
                    t[q][n] += y[q][k] * fittedIrs[k][n];

        std::vector<std::vector<double>> h(numHarmonics, std::vector<double>(maxTaps, 0.0));
        for (int n = 0; n < maxTaps; ++n)
        {
            std::vector<int> subset;
            for (int k = 0; k < numHarmonics; ++k)
                if (layout.taps[k] > n)
                    subset.push_back(k);
            auto it = std::find_if(cache.begin(), cache.end(),
                                   [&](const Projector& p) { return p.subset == subset; });
            if (it == cache.end())
            {
                cache.push_back(makeProjector(y, weights, subset, lambda));
                it = cache.end() - 1;
            }
            for (size_t s = 0; s < subset.size(); ++s)
            {
                double acc = 0.0;
                const double* row = &it->p[s * numDirs];
                for (int q = 0; q < numDirs; ++q)
                    acc += row[q] * t[q][n];
                h[subset[s]][n] = acc;
            }
        }

        // Share of the fitted energy that lies beyond the tap counts (for the report).
        double inside = 0.0, outside = 0.0;
        for (int k = 0; k < numHarmonics; ++k)
            for (int n = 0; n < fftSize; ++n)
                (n < layout.taps[k] ? inside : outside) += fittedIrs[k][n] * fittedIrs[k][n];

        ResponseSet set{&layout, {}, outside / (inside + outside)};
        for (int k = 0; k < numHarmonics; ++k)
        {
            const int length = layout.taps[k];
            const int fade = std::max(1, static_cast<int>(std::lround(kFadeFraction * length)));
            std::vector<float> taps(length);
            for (int n = 0; n < length; ++n)
            {
                double g = 1.0;
                if (n >= length - fade)
                {
                    const double c = std::cos(0.5 * kPi * (n - (length - fade) + 1) / (fade + 1));
                    g = c * c;
                }
                taps[n] = static_cast<float>(h[k][n] * g);
            }
            set.taps.push_back(std::move(taps));
        }
        return set;
    };

    // The fit, the lower cap it fills in and the tap counts leave the diffuse field a little off unity:
    // a common correction of all harmonics (zero phase, smoothed over a sixth of an octave, held above
    // kBandEdgeStart), refined over a few passes on the finished responses.
    std::vector<double> correction(bins, 1.0);
    std::vector<std::vector<Complex>> corrected = fitted;
    ResponseSet set = toTaps(corrected);
    for (int pass = 0; pass < kDiffusePasses; ++pass)
    {
        std::vector<std::vector<Complex>> responses;
        for (const auto& taps : set.taps)
            responses.push_back(spectrumOf(std::vector<double>(taps.begin(), taps.end()), fftSize));
        const std::vector<double> diffuse = smoothOverSixthOctaves(diffuseFieldOfSet(responses));
        const int edge = static_cast<int>(std::floor(kBandEdgeStart * fftSize / layout.rate));
        for (int i = 0; i < bins; ++i)
        {
            const double level = diffuse[std::min(i, edge)];
            if (!(level > 0.0) || !std::isfinite(level))
                throw std::runtime_error("a fitted set has no diffuse-field power at bin " +
                                         std::to_string(i));
            correction[i] /= std::sqrt(level);
        }
        for (int k = 0; k < numHarmonics; ++k)
            for (int i = 0; i < bins; ++i)
                corrected[k][i] = fitted[k][i] * correction[i];
        set = toTaps(corrected);
    }
    return set;
}

// ------------------------------------------------------------------------------------------------------------
// Report: interaural level and time differences of plane waves rendered through a set, against the
// measured responses of the same directions.

// Band energies (octaves around 500 Hz .. 8 kHz) and the low-passed cross-correlation lag of a pair.
struct Binaural
{
    double ild[5];
    double itdMicroseconds;
};

Binaural analyse(const std::vector<Complex>& l, const std::vector<Complex>& r, int rate, int fftSize)
{
    Binaural b{};
    const double centres[5] = {500.0, 1000.0, 2000.0, 4000.0, 8000.0};
    for (int c = 0; c < 5; ++c)
    {
        double el = 0.0, er = 0.0;
        for (int i = 0; i <= fftSize / 2; ++i)
        {
            const double f = static_cast<double>(i) * rate / fftSize;
            if (f >= centres[c] / std::sqrt(2.0) && f < centres[c] * std::sqrt(2.0))
            {
                el += std::norm(l[i]);
                er += std::norm(r[i]);
            }
        }
        b.ild[c] = 10.0 * std::log10(el / er);
    }
    // cross-correlation r(tau) = sum l[n] r[n + tau], low-passed at 1.5 kHz (raised-cosine edge from 1 kHz)
    std::vector<Complex> cross(fftSize / 2 + 1);
    for (int i = 0; i <= fftSize / 2; ++i)
    {
        const double f = static_cast<double>(i) * rate / fftSize;
        double g = 0.0;
        if (f <= 1000.0)
            g = 1.0;
        else if (f < 1500.0)
        {
            const double c = std::cos(0.5 * kPi * (f - 1000.0) / 500.0);
            g = c * c;
        }
        cross[i] = std::conj(l[i]) * r[i] * g;
    }
    const std::vector<double> xc = inverseReal(cross, fftSize);
    const int maxLag = static_cast<int>(std::ceil(0.001 * rate));
    int best = 0;
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const double v = xc[(lag + fftSize) % fftSize];
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }
    const double ym = xc[(best - 1 + fftSize) % fftSize], y0 = bestValue,
                 yp = xc[(best + 1 + fftSize) % fftSize];
    const double denom = ym - 2.0 * y0 + yp;
    const double frac = denom != 0.0 ? 0.5 * (ym - yp) / denom : 0.0;
    b.itdMicroseconds = (best + frac) * 1e6 / rate;
    return b;
}

void report(const ResponseSet& set, const Measurements& m)
{
    const SetLayout& layout = *set.layout;
    const int fftSize = 4 * fftSizeFor(layout.rate);
    const int numHarmonics = (layout.order + 1) * (layout.order + 1);
    std::vector<std::vector<double>> leftIrs, rightIrs;
    std::vector<size_t> chosen;
    // horizon and +-30 degrees every 30 degrees of azimuth, +-40 degrees at the measured azimuth nearest
    // to each multiple of 30 degrees
    const double elevations[] = {-40.0, -30.0, 0.0, 30.0, 40.0};
    for (double el : elevations)
        for (int a = 0; a < 360; a += 30)
        {
            size_t best = 0;
            double bestDist = 1e9;
            for (size_t q = 0; q < m.directions.size(); ++q)
            {
                if (m.directions[q].elevation != el)
                    continue;
                double d = std::fabs(std::remainder(m.directions[q].azimuth - a, 360.0));
                if (d < bestDist)
                {
                    bestDist = d;
                    best = q;
                }
            }
            chosen.push_back(best);
            leftIrs.push_back(m.left[best]);
            rightIrs.push_back(m.right[best]);
        }
    const auto refL = spectraAtRate(leftIrs, m.rate, layout.rate, fftSize, 0);
    const auto refR = spectraAtRate(rightIrs, m.rate, layout.rate, fftSize, 0);
    double worstIld[5] = {0, 0, 0, 0, 0}, worstItd = 0.0, sumItd = 0.0;
    std::printf("order %d, %d Hz: energy beyond the tap counts before truncation %.2f %%\n", layout.order,
                layout.rate, 100.0 * set.tailEnergy);
    std::printf(
        "  az    el | ILD error dB at 0.5 1 2 4 8 kHz (rendered - measured) | ITD us measured rendered\n");
    for (size_t c = 0; c < chosen.size(); ++c)
    {
        const Direction& dir = m.directions[chosen[c]];
        const std::vector<double> y = harmonics(layout.order, dir.azimuth, dir.elevation);
        std::vector<double> l(fftSize, 0.0), r(fftSize, 0.0);
        for (int k = 0; k < numHarmonics; ++k)
        {
            int n = 0, degree = 0;
            while ((n + 1) * (n + 1) <= k)
                ++n;
            degree = k - n * n - n;
            const double sign = degree < 0 ? -1.0 : 1.0;
            for (size_t i = 0; i < set.taps[k].size(); ++i)
            {
                l[i] += y[k] * set.taps[k][i];
                r[i] += sign * y[k] * set.taps[k][i];
            }
        }
        const Binaural got = analyse(spectrumOf(l, fftSize), spectrumOf(r, fftSize), layout.rate, fftSize);
        const Binaural want = analyse(refL[c], refR[c], layout.rate, fftSize);
        std::printf("%5.1f %5.1f |", dir.azimuth, dir.elevation);
        for (int b = 0; b < 5; ++b)
        {
            const double e = got.ild[b] - want.ild[b];
            worstIld[b] = std::max(worstIld[b], std::fabs(e));
            std::printf(" %6.2f", e);
        }
        const double itdError = got.itdMicroseconds - want.itdMicroseconds;
        worstItd = std::max(worstItd, std::fabs(itdError));
        sumItd += std::fabs(itdError);
        std::printf(" | %7.1f %7.1f\n", want.itdMicroseconds, got.itdMicroseconds);
    }
    std::printf("  worst |ILD error| dB: %.2f %.2f %.2f %.2f %.2f; worst |ITD error| %.1f us, mean %.1f us\n",
                worstIld[0], worstIld[1], worstIld[2], worstIld[3], worstIld[4], worstItd,
                sumItd / chosen.size());

    // diffuse-field power of the set over W's, in third-octave bands
    std::vector<std::vector<Complex>> responses;
    for (int k = 0; k < numHarmonics; ++k)
        responses.push_back(spectrumOf(std::vector<double>(set.taps[k].begin(), set.taps[k].end()), fftSize));
    const std::vector<double> diffuse = diffuseFieldOfSet(responses);
    std::printf("  diffuse field dB, third octaves 50 Hz .. 20 kHz:");
    for (int b = -13; b <= 13; ++b)
    {
        const double centre = 1000.0 * std::pow(2.0, b / 3.0);
        double sum = 0.0;
        int count = 0;
        for (int i = 1; i <= fftSize / 2; ++i)
        {
            const double f = static_cast<double>(i) * layout.rate / fftSize;
            if (f >= centre * std::pow(2.0, -1.0 / 6.0) && f < centre * std::pow(2.0, 1.0 / 6.0))
            {
                sum += diffuse[i];
                ++count;
            }
        }
        std::printf(" %.1f", 10.0 * std::log10(sum / count));
    }
    std::printf("\n\n");
}

// ------------------------------------------------------------------------------------------------------------
// Output.

std::string formatFloat(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s + "f";
}

std::string dataFile(int order, const std::vector<ResponseSet>& sets, const std::string& sofaPath,
                     std::uint64_t hash, int delay)
{
    std::ostringstream o;
    const int numHarmonics = (order + 1) * (order + 1);
    char hashText[32];
    std::snprintf(hashText, sizeof hashText, "%016llx", static_cast<unsigned long long>(hash));
    o << "// Binaural responses of the order-" << order
      << " ambiX spherical harmonics (ACN, SN3D), left ear.\n"
      << "//\n"
      << "// Generated by tools/binaural_sets (README.md there) with\n"
      << "//     ombra_binaural_sets --sofa " << sofaPath << " --out renderer/src/data\n"
      << "// from the MIT KEMAR HRIR set (normal pinna) as installed by Debian's libmysofa, FNV-1a-64 "
      << hashText << ".\n"
      << "// KEMAR HRIRs: Bill Gardner and Keith Martin, MIT Media Lab Machine Listening Group, 1994. The "
         "data is\n"
      << "// provided free with no restrictions on use, provided the authors are cited.\n"
      << "//\n"
      << "// Magnitude-least-squares projection of the measured left-ear responses onto the harmonics, "
         "resampled\n"
      << "// to each rate, common delay of " << delay
      << " samples at 44.1 kHz removed, diffuse-field equalised (unit diffuse-field\n"
      << "// power, flat below " << static_cast<int>(kLowEndStart) << " Hz). Do not edit: regenerate.\n"
      << "// clang-format off\n\n"
      << "#include \"data/AmbiBinauralIrs.h\"\n\n"
      << "namespace QLN\n{\n\nnamespace\n{\n";
    for (const auto& set : sets)
    {
        const int rate = set.layout->rate;
        const std::string base = "k" + std::to_string(order) + "OA" + std::to_string(rate);
        o << "\n// " << rate << " Hz\n";
        o << "const int " << base << "Taps[" << numHarmonics << "] = {";
        for (int k = 0; k < numHarmonics; ++k)
            o << (k ? ", " : "") << set.layout->taps[k];
        o << "};\n";
        for (int k = 0; k < numHarmonics; ++k)
        {
            o << "alignas(16) const float " << base << "Ir" << k << "[" << set.layout->taps[k] << "] = {";
            for (size_t n = 0; n < set.taps[k].size(); ++n)
            {
                if (n % 6 == 0)
                    o << "\n    ";
                else
                    o << " ";
                o << formatFloat(set.taps[k][n]) << ",";
            }
            o << "\n};\n";
        }
        o << "const float* const " << base << "Irs[" << numHarmonics << "] = {";
        for (int k = 0; k < numHarmonics; ++k)
            o << (k % 4 == 0 ? "\n    " : " ") << base << "Ir" << k << ",";
        o << "\n};\n";
    }
    o << "\n} // namespace\n\n"
      << "AmbiBinauralIrs getAmbiBinauralIrs" << order << "OA(float sampleRate)\n{\n";
    // the rate is compared exactly, 48 kHz first
    const int order3[] = {48000, 44100, 96000, 192000};
    for (int rate : order3)
    {
        const std::string base = "k" + std::to_string(order) + "OA" + std::to_string(rate);
        o << "    if (sampleRate == " << rate << ".0f)\n"
          << "        return {" << base << "Irs, " << order << ", " << numHarmonics << ", " << base
          << "Taps};\n";
    }
    o << "    return {nullptr, -1, 0, nullptr};\n}\n\n} // namespace QLN\n";
    return o.str();
}

// Common delay: the earliest onset over all directions and both ears, less a margin.
int commonDelay(const Measurements& m)
{
    int earliest = m.length;
    for (const auto* ears : {&m.left, &m.right})
        for (const auto& ir : *ears)
        {
            double peak = 0.0;
            for (double v : ir)
                peak = std::max(peak, std::fabs(v));
            for (int n = 0; n < m.length; ++n)
                if (std::fabs(ir[n]) >= kOnsetThreshold * peak)
                {
                    earliest = std::min(earliest, n);
                    break;
                }
        }
    return std::max(0, earliest - kOnsetMargin);
}

// The measured direction nearest to the front.
size_t frontDirection(const Measurements& m)
{
    size_t front = 0;
    double bestDist = 1e9;
    for (size_t q = 0; q < m.directions.size(); ++q)
    {
        const double d =
            std::fabs(std::remainder(m.directions[q].azimuth, 360.0)) + std::fabs(m.directions[q].elevation);
        if (d < bestDist)
        {
            bestDist = d;
            front = q;
        }
    }
    return front;
}

// Arrival time at the head centre after the common delay is removed: the onset of the frontal direction.
double headCentreDelay(const Measurements& m, int delay)
{
    const auto& ir = m.left[frontDirection(m)];
    double peak = 0.0;
    for (double v : ir)
        peak = std::max(peak, std::fabs(v));
    int onset = 0;
    while (onset < m.length && std::fabs(ir[onset]) < kOnsetThreshold * peak)
        ++onset;
    return static_cast<double>(onset - delay) / m.rate;
}

} // namespace

int main(int argc, char** argv)
{
    std::string sofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    std::string out = ".";
    bool doReport = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--sofa" && i + 1 < argc)
            sofa = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (arg == "--report")
            doReport = true;
        else
        {
            std::fprintf(stderr, "usage: %s [--sofa FILE] [--out DIR] [--report]\n", argv[0]);
            return 2;
        }
    }
    try
    {
        const Measurements m = loadSofa(sofa);
        if (m.directions.empty())
            throw std::runtime_error("no measurements in " + sofa);
        const std::vector<double> weights = quadratureWeights(m.directions);
        const int delay = commonDelay(m);
        const double centre = headCentreDelay(m, delay);
        std::vector<ResponseSet> byOrder[2];
        for (int rate : kRates)
        {
            const int fftSize = fftSizeFor(rate);
            const auto spectra = equaliseDiffuseField(spectraAtRate(m.left, m.rate, rate, fftSize, delay),
                                                      weights, frontDirection(m), rate, fftSize, centre);
            for (const SetLayout& layout : kSets)
                if (layout.rate == rate)
                    byOrder[layout.order - 2].push_back(
                        makeSet(layout, m, spectra, weights, fftSize, centre));
        }
        if (doReport)
        {
            std::printf("common delay %d samples at %d Hz\n\n", delay, m.rate);
            for (const auto& sets : byOrder)
                for (const auto& set : sets)
                    report(set, m);
            return 0;
        }
        const std::uint64_t hash = fileHash(sofa);
        for (int order = 2; order <= 3; ++order)
        {
            const std::string path = out + "/AmbiBinauralCoefficients" + std::to_string(order) + "OA.cpp";
            std::ofstream file(path, std::ios::binary);
            file << dataFile(order, byOrder[order - 2], sofa, hash, delay);
            if (!file)
                throw std::runtime_error("cannot write " + path);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "ombra_binaural_sets: %s\n", e.what());
        return 1;
    }
    return 0;
}
