// Colour of the binaural renderer in a diffuse field: independent noises on every harmonic channel, each with
// its share of a diffuse field's power (SN3D: 1 for W, 1 / (2n + 1) for the harmonics of degree n), rendered
// through the real renderer; the ears' power in third-octave bands over W's power must be flat, at unity.
//
// Each channel's noise is periodic (one DFT period, random phases) and lives on its own DFT bins (every
// C-th bin for C channels), so the noises are exactly uncorrelated and a period of the rendered ears, taken
// in the steady state and transformed in double precision, gives at each bin the power gain of one channel,
// free of the random cross terms that Gaussian noise would need minutes of signal to average out.

#include "Fourier.h"
#include "renderer/AmbiBinauralRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace
{

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

using binauralsets::fft;


int degreeOfAcn(int acn)
{
    int n = 0;
    while ((n + 1) * (n + 1) <= acn)
        ++n;
    return n;
}

struct DiffuseCase
{
    const char* name;
    QLN::AmbisonicsFormat format;
    int channels;
    float rate;
};

void PrintTo(const DiffuseCase& c, std::ostream* os)
{
    *os << c.name;
}

struct Band
{
    double centre;
    double level[2]; // dB, ear power over W's, left and right
};

// Third-octave bands (centres 1000 x 2^(k/3) Hz) from the 100 Hz band to the 12.5 kHz band.
std::vector<Band> measureDiffuseField(const DiffuseCase& c)
{
    // a period long enough that every channel has at least one bin in the 100 Hz band (23 Hz wide)
    int period = 1024;
    while (c.rate / period > 0.75)
        period *= 2;
    const int channels = c.channels;
    const int bins = period / 2;

    // the noises: channel k on bins b = k (mod channels), amplitude for a power density of its share
    std::mt19937 rng(20261217u);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    std::vector<std::vector<Complex>> spectra(channels, std::vector<Complex>(period));
    std::vector<double> share(channels);
    for (int k = 0; k < channels; ++k)
        share[k] = 1.0 / (2 * degreeOfAcn(k) + 1);
    for (int b = 1; b < bins; ++b)
    {
        const int k = b % channels;
        const double amplitude = std::sqrt(channels * share[k]);
        spectra[k][b] = std::polar(amplitude, phase(rng));
        spectra[k][period - b] = std::conj(spectra[k][b]);
    }
    // time signals, scaled so that W's RMS is 0.1; a lead-in of the period's end fills the responses
    const int leadIn = 2048;
    const double scale = 0.1 * std::sqrt(static_cast<double>(period));
    std::vector<std::vector<float>> input(channels, std::vector<float>(leadIn + period));
    for (int k = 0; k < channels; ++k)
    {
        std::vector<Complex> x = spectra[k];
        fft(x, +1);
        for (int i = 0; i < leadIn + period; ++i)
        {
            const int t = (i - leadIn + period) % period;
            input[k][i] = static_cast<float>(x[t].real() * scale / period);
        }
        // the spectrum of what was actually fed in, rounded to float
        std::vector<Complex> fed(period);
        for (int t = 0; t < period; ++t)
            fed[t] = input[k][leadIn + t];
        fft(fed, -1);
        spectra[k] = fed;
    }

    constexpr int kBlock = 4096;
    QLN::CoreError code = QLN::CoreError::UnknownError;
    auto renderer = QLN::CreateAmbiBinauralRendererUptr(code, c.rate, kBlock, c.format);
    EXPECT_EQ(code, QLN::CoreError::NoError);
    std::vector<std::vector<float>> ears(2, std::vector<float>(leadIn + period));
    for (int offset = 0; offset < leadIn + period; offset += kBlock)
    {
        const int n = std::min(kBlock, leadIn + period - offset);
        std::vector<float*> in, out;
        for (auto& channel : input)
            in.push_back(channel.data() + offset);
        for (auto& ear : ears)
            out.push_back(ear.data() + offset);
        const QLN::AudioBuffer<float> inView(in.data(), channels, n);
        QLN::AudioBuffer<float> outView(out.data(), 2, n);
        EXPECT_EQ(renderer->process(inView, outView, n), QLN::CoreError::NoError);
    }

    // per bin: the ear's power over the power its channel fed in, times the channel's share
    std::vector<double> gain[2];
    for (int ear = 0; ear < 2; ++ear)
    {
        std::vector<Complex> y(period);
        for (int t = 0; t < period; ++t)
            y[t] = ears[ear][leadIn + t];
        fft(y, -1);
        gain[ear].assign(bins, 0.0);
        for (int b = 1; b < bins; ++b)
        {
            const int k = b % channels;
            gain[ear][b] = std::norm(y[b]) / std::norm(spectra[k][b]) * share[k];
        }
    }

    std::vector<Band> bands;
    for (int i = -10; i <= 11; ++i)
    {
        const double centre = 1000.0 * std::pow(2.0, i / 3.0);
        const double lo = centre * std::pow(2.0, -1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
        Band band{centre, {0.0, 0.0}};
        for (int ear = 0; ear < 2; ++ear)
        {
            // mean power gain of each channel over its bins in the band, summed over the channels
            std::vector<double> sum(channels, 0.0);
            std::vector<int> count(channels, 0);
            for (int b = 1; b < bins; ++b)
            {
                const double f = static_cast<double>(b) * c.rate / period;
                if (f >= lo && f < hi)
                {
                    sum[b % channels] += gain[ear][b];
                    ++count[b % channels];
                }
            }
            double total = 0.0;
            for (int k = 0; k < channels; ++k)
            {
                EXPECT_GT(count[k], 0) << "channel " << k << " has no bin in the " << centre << " Hz band";
                total += count[k] > 0 ? sum[k] / count[k] : 0.0;
            }
            band.level[ear] = 10.0 * std::log10(total);
        }
        bands.push_back(band);
    }
    return bands;
}

class AmbiBinauralDiffuseField : public testing::TestWithParam<DiffuseCase>
{
};

// Flat within +-2 dB from the 100 Hz band to the 12.5 kHz band, at unity: in a diffuse field each ear
// receives W's power.
TEST_P(AmbiBinauralDiffuseField, IsFlatAtUnityFrom100HzTo12kHz)
{
    const DiffuseCase& c = GetParam();
    const std::vector<Band> bands = measureDiffuseField(c);
    std::printf("%s: ear power over W's, dB (left, right)\n", c.name);
    for (const Band& band : bands)
    {
        std::printf("  %7.0f Hz  %6.2f %6.2f\n", band.centre, band.level[0], band.level[1]);
        for (int ear = 0; ear < 2; ++ear)
        {
            EXPECT_LT(std::fabs(band.level[ear]), 2.0) << (ear ? "right" : "left") << " ear, " << band.centre
                                                       << " Hz band";
        }
        // the right ear is the left one mirrored, and a diffuse field is symmetric
        EXPECT_NEAR(band.level[0], band.level[1], 0.05) << band.centre << " Hz band";
    }
}

constexpr QLN::AmbisonicsFormat kThird = QLN::AmbisonicsFormat::AmbixThirdOrder;
constexpr QLN::AmbisonicsFormat kSecond = QLN::AmbisonicsFormat::AmbixSecondOrder;

const DiffuseCase kDiffuseCases[] = {
    {"Order3At44100", kThird, 16, 44100.0f},  {"Order3At48000", kThird, 16, 48000.0f},
    {"Order3At96000", kThird, 16, 96000.0f},  {"Order3At192000", kThird, 16, 192000.0f},
    {"Order2At44100", kSecond, 9, 44100.0f},  {"Order2At48000", kSecond, 9, 48000.0f},
    {"Order2At96000", kSecond, 9, 96000.0f},  {"Order2At192000", kSecond, 9, 192000.0f},
};

INSTANTIATE_TEST_SUITE_P(Sets, AmbiBinauralDiffuseField, testing::ValuesIn(kDiffuseCases),
                         [](const testing::TestParamInfo<DiffuseCase>& info) { return info.param.name; });

} // namespace
