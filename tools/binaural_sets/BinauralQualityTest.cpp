// How well the binaural renderer reproduces the measured head: plane waves encoded with the closed-form
// ambiX harmonics, rendered at third order, compared with the measured KEMAR responses of the same
// directions (read with libmysofa, at their own 44.1 kHz rate) by interaural level difference per octave
// band and interaural time difference (cross-correlation below 1.5 kHz).

#include "Fourier.h"
#include "renderer/AmbiBinauralRenderer.h"

#include <mysofa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <ostream>
#include <vector>

namespace
{

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFftSize = 4096;
// Longer than every response of every set (760 taps at most, order 3 at 192 kHz): an impulse rendered in
// one block of this length leaves nothing behind, and the analysis pads it to kFftSize with zeros.
constexpr int kRenderLength = 1024;
const char* const kSofaPath = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
const double kBandCentres[5] = {500.0, 1000.0, 2000.0, 4000.0, 8000.0};

// ambiX (ACN, SN3D) up to third order; azimuth counter-clockwise (to the left), elevation up.
std::vector<double> ambix(double azimuthDeg, double elevationDeg)
{
    const double p = azimuthDeg * kPi / 180.0;
    const double e = elevationDeg * kPi / 180.0;
    const double s = std::sin(e), c = std::cos(e), h3 = std::sqrt(3.0) / 2.0;
    return {1.0,
            std::sin(p) * c,
            s,
            std::cos(p) * c,
            h3 * std::sin(2 * p) * c * c,
            h3 * std::sin(p) * std::sin(2 * e),
            (3 * s * s - 1) / 2,
            h3 * std::cos(p) * std::sin(2 * e),
            h3 * std::cos(2 * p) * c * c,
            std::sqrt(5.0 / 8.0) * std::sin(3 * p) * c * c * c,
            std::sqrt(15.0) / 2 * std::sin(2 * p) * s * c * c,
            std::sqrt(3.0 / 8.0) * std::sin(p) * c * (5 * s * s - 1),
            s * (5 * s * s - 3) / 2,
            std::sqrt(3.0 / 8.0) * std::cos(p) * c * (5 * s * s - 1),
            std::sqrt(15.0) / 2 * std::cos(2 * p) * s * c * c,
            std::sqrt(5.0 / 8.0) * std::cos(3 * p) * c * c * c};
}

std::vector<Complex> dft(const std::vector<double>& x)
{
    std::vector<Complex> a(kFftSize);
    for (size_t i = 0; i < x.size() && i < a.size(); ++i)
        a[i] = x[i];
    binauralsets::fft(a, -1);
    return a;
}

struct Binaural
{
    double ild[5];
    double itdMicroseconds;
};

// ILD per octave band from mean band powers; ITD from the peak of the cross-correlation of the ears,
// low-passed at 1.5 kHz (raised-cosine edge from 1 kHz), with parabolic interpolation.
Binaural analyse(const std::vector<double>& left, const std::vector<double>& right, double rate)
{
    const auto l = dft(left), r = dft(right);
    Binaural b{};
    for (int c = 0; c < 5; ++c)
    {
        double pl = 0.0, pr = 0.0;
        for (int i = 0; i <= kFftSize / 2; ++i)
        {
            const double f = i * rate / kFftSize;
            if (f >= kBandCentres[c] / std::sqrt(2.0) && f < kBandCentres[c] * std::sqrt(2.0))
            {
                pl += std::norm(l[i]);
                pr += std::norm(r[i]);
            }
        }
        b.ild[c] = 10.0 * std::log10(pl / pr);
    }
    std::vector<Complex> cross(kFftSize);
    for (int i = 0; i <= kFftSize / 2; ++i)
    {
        const double f = i * rate / kFftSize;
        const double g = f <= 1000.0  ? 1.0
                         : f < 1500.0 ? std::pow(std::cos(0.5 * kPi * (f - 1000.0) / 500.0), 2)
                                      : 0.0;
        cross[i] = std::conj(l[i]) * r[i] * g;
        if (i > 0 && i < kFftSize / 2)
            cross[kFftSize - i] = std::conj(cross[i]);
    }
    binauralsets::fft(cross, +1);
    std::vector<double> xc(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        xc[i] = cross[i].real() / kFftSize;
    const int maxLag = static_cast<int>(std::ceil(0.001 * rate));
    int best = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (xc[(lag + kFftSize) % kFftSize] > xc[(best + kFftSize) % kFftSize])
            best = lag;
    const double ym = xc[(best - 1 + kFftSize) % kFftSize], y0 = xc[(best + kFftSize) % kFftSize],
                 yp = xc[(best + 1 + kFftSize) % kFftSize];
    const double denom = ym - 2.0 * y0 + yp;
    b.itdMicroseconds = (best + (denom != 0.0 ? 0.5 * (ym - yp) / denom : 0.0)) * 1e6 / rate;
    return b;
}

struct QualityCase
{
    const char* name;
    QLN::AmbisonicsFormat format;
    float rate;
    double ildBound;      // worst |ILD error| per band on the horizon and above; 0: not checked
    double ildBoundLower; // the same at -30 and -40 degrees, near the unmeasured lower cap
    double itdBound;      // worst |ITD error|, microseconds
    double meanItdBound;  // mean |ITD error|, microseconds; 0: not checked
};

void PrintTo(const QualityCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinauralQuality : public testing::TestWithParam<QualityCase>
{
  protected:
    static void SetUpTestSuite()
    {
        int err = 0;
        hrtf = mysofa_load(kSofaPath, &err);
    }
    static void TearDownTestSuite()
    {
        if (hrtf != nullptr)
            mysofa_free(hrtf);
        hrtf = nullptr;
    }

    struct Row
    {
        double azimuth, elevation;
        Binaural measured, rendered;
    };

    // Every 30 degrees on the horizon and at +-30 degrees; at +-40 degrees (the lowest measured ring;
    // the set has no +-45) at the measured azimuth nearest to each multiple of 30 degrees.
    static std::vector<Row> compare(QLN::AmbisonicsFormat format, float rate)
    {
        std::vector<Row> rows;
        const int channels = format == QLN::AmbisonicsFormat::AmbixThirdOrder ? 16 : 9;
        const int leftReceiver = hrtf->ReceiverPosition.values[1] > hrtf->ReceiverPosition.values[4] ? 0 : 1;
        const double sofaRate = hrtf->DataSamplingRate.values[0];
        for (double elevation : {-40.0, -30.0, 0.0, 30.0, 40.0})
            for (int target = 0; target < 360; target += 30)
            {
                unsigned best = 0;
                double bestDistance = 1e9;
                for (unsigned m = 0; m < hrtf->M; ++m)
                {
                    if (hrtf->SourcePosition.values[3 * m + 1] != elevation)
                        continue;
                    const double d =
                        std::fabs(std::remainder(hrtf->SourcePosition.values[3 * m] - target, 360.0));
                    if (d < bestDistance)
                    {
                        bestDistance = d;
                        best = m;
                    }
                }
                const double azimuth = hrtf->SourcePosition.values[3 * best];
                std::vector<double> ears[2];
                for (int ear = 0; ear < 2; ++ear)
                {
                    const int receiver = ear == 0 ? leftReceiver : 1 - leftReceiver;
                    const float* ir =
                        hrtf->DataIR.values + (static_cast<size_t>(best) * 2 + receiver) * hrtf->N;
                    ears[ear].assign(ir, ir + hrtf->N);
                }

                // a plane-wave impulse from that direction, encoded and rendered in one block by a
                // renderer with a fresh history
                QLN::CoreError code = QLN::CoreError::NoError;
                auto renderer = QLN::CreateAmbiBinauralRendererUptr(code, rate, kRenderLength, format);
                EXPECT_EQ(code, QLN::CoreError::NoError);
                QLN::AudioBuffer<float> in(kRenderLength, channels), out(kRenderLength, 2);
                const std::vector<double> y = ambix(azimuth, elevation);
                for (int k = 0; k < channels; ++k)
                    in.channels[k][0] = static_cast<float>(y[k]);
                EXPECT_EQ(renderer->process(in, out, kRenderLength), QLN::CoreError::NoError);
                std::vector<double> rendered[2];
                for (int ear = 0; ear < 2; ++ear)
                    rendered[ear].assign(out.channels[ear], out.channels[ear] + kRenderLength);

                rows.push_back({azimuth, elevation, analyse(ears[0], ears[1], sofaRate),
                                analyse(rendered[0], rendered[1], rate)});
            }
        return rows;
    }

    static void print(const char* title, const std::vector<Row>& rows)
    {
        std::printf("%s\n   az    el | ILD error dB, 0.5 1 2 4 8 kHz       | ITD us measured rendered\n",
                    title);
        for (const Row& r : rows)
        {
            std::printf("%5.1f %5.1f |", r.azimuth, r.elevation);
            for (int b = 0; b < 5; ++b)
                std::printf(" %6.2f", r.rendered.ild[b] - r.measured.ild[b]);
            std::printf(" | %7.1f %7.1f\n", r.measured.itdMicroseconds, r.rendered.itdMicroseconds);
        }
    }

    static MYSOFA_HRTF* hrtf;
};

MYSOFA_HRTF* BinauralQuality::hrtf = nullptr;

// Third order follows the measured level and time differences; second order keeps the time differences
// (its level differences at 8 kHz are beyond what its order can hold). Every set is checked, at every rate.
TEST_P(BinauralQuality, FollowsTheMeasuredHead)
{
    ASSERT_NE(hrtf, nullptr) << kSofaPath;
    const QualityCase& c = GetParam();
    const auto rows = compare(c.format, c.rate);
    print(c.name, rows);
    double worstIld[5] = {}, worstItd = 0.0, meanItd = 0.0;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "azimuth " << r.azimuth << " elevation " << r.elevation);
        // below the horizon the measured set stops at -40 degrees, and the fit is looser near that edge
        const bool lower = r.elevation < -20.0;
        for (int b = 0; b < 5; ++b)
        {
            const double error = std::fabs(r.rendered.ild[b] - r.measured.ild[b]);
            worstIld[b] = std::max(worstIld[b], error);
            if (c.ildBound > 0.0)
            {
                EXPECT_LT(error, lower ? c.ildBoundLower : c.ildBound) << kBandCentres[b] << " Hz";
            }
        }
        const double itdError = std::fabs(r.rendered.itdMicroseconds - r.measured.itdMicroseconds);
        worstItd = std::max(worstItd, itdError);
        meanItd += itdError / static_cast<double>(rows.size());
        EXPECT_LT(itdError, c.itdBound);
        // the ears are on the right sides: a source on the left reaches the left ear first
        if (std::fabs(r.measured.itdMicroseconds) > 100.0)
        {
            EXPECT_GT(r.rendered.itdMicroseconds * r.measured.itdMicroseconds, 0.0);
        }
    }
    if (c.meanItdBound > 0.0)
    {
        EXPECT_LT(meanItd, c.meanItdBound);
    }
    std::printf("worst |ILD error| dB: %.2f %.2f %.2f %.2f %.2f, worst |ITD error| %.1f us, mean %.1f us\n",
                worstIld[0], worstIld[1], worstIld[2], worstIld[3], worstIld[4], worstItd, meanItd);
}

constexpr QLN::AmbisonicsFormat kThird = QLN::AmbisonicsFormat::AmbixThirdOrder;
constexpr QLN::AmbisonicsFormat kSecond = QLN::AmbisonicsFormat::AmbixSecondOrder;

const QualityCase kQualityCases[] = {
    {"Order3At44100", kThird, 44100.0f, 4.0, 6.0, 60.0, 20.0},
    {"Order3At48000", kThird, 48000.0f, 4.0, 6.0, 60.0, 20.0},
    {"Order3At96000", kThird, 96000.0f, 4.0, 6.0, 60.0, 20.0},
    {"Order3At192000", kThird, 192000.0f, 4.0, 6.0, 60.0, 20.0},
    {"Order2At44100", kSecond, 44100.0f, 0.0, 0.0, 130.0, 0.0},
    {"Order2At48000", kSecond, 48000.0f, 0.0, 0.0, 130.0, 0.0},
    {"Order2At96000", kSecond, 96000.0f, 0.0, 0.0, 130.0, 0.0},
    {"Order2At192000", kSecond, 192000.0f, 0.0, 0.0, 130.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Sets, BinauralQuality, testing::ValuesIn(kQualityCases),
                         [](const testing::TestParamInfo<QualityCase>& info) { return info.param.name; });

} // namespace
