// Colour of the binaural renderers in a diffuse field.
//
// The ambisonic renderer: independent noises on every harmonic channel, each with
// its share of a diffuse field's power (SN3D: 1 for W, 1 / (2n + 1) for the harmonics of degree n), rendered
// through the real renderer; the ears' power in third-octave bands over W's power must be flat, at unity.
//
// Each channel's noise is periodic (one DFT period, random phases) and lives on its own DFT bins (every
// C-th bin for C channels), so the noises are exactly uncorrelated and a period of the rendered ears, taken
// in the steady state and transformed in double precision, gives at each bin the power gain of one channel,
// free of the random cross terms that Gaussian noise would need minutes of signal to average out.
//
// The HRTF panners: the impulse responses of both ears for directions all over the sphere, their power
// spectra averaged with the solid angle of each direction, in third-octave bands.

#include "Fourier.h"
#include "hrtf/SharedDataImpl.h"
#include "panners/HrtfHqPanner.h"
#include "panners/HrtfStandardPanner.h"
#include "renderer/AmbiBinauralRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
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

// Prints the bands and checks that both ears lie within (lowest, highest) dB in every band.
void expectBandsWithin(const char* title, const std::vector<Band>& bands, double lowest, double highest)
{
    std::printf("%s, dB (left, right)\n", title);
    for (const Band& band : bands)
    {
        std::printf("  %7.0f Hz  %6.2f %6.2f\n", band.centre, band.level[0], band.level[1]);
        for (int ear = 0; ear < 2; ++ear)
        {
            const char* side = ear ? "right" : "left";
            EXPECT_GT(band.level[ear], lowest) << side << " ear, " << band.centre << " Hz band";
            EXPECT_LT(band.level[ear], highest) << side << " ear, " << band.centre << " Hz band";
        }
    }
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
    expectBandsWithin((std::string(c.name) + ": ear power over W's").c_str(), bands, -2.0, 2.0);
    // the right ear is the left one mirrored, and a diffuse field is symmetric
    for (const Band& band : bands)
        EXPECT_NEAR(band.level[0], band.level[1], 0.05) << band.centre << " Hz band";
}

constexpr QLN::AmbisonicsFormat kThird = QLN::AmbisonicsFormat::AmbixThirdOrder;
constexpr QLN::AmbisonicsFormat kSecond = QLN::AmbisonicsFormat::AmbixSecondOrder;

const DiffuseCase kDiffuseCases[] = {
    {"Order3At44100", kThird, 16, 44100.0f}, {"Order3At48000", kThird, 16, 48000.0f},
    {"Order3At96000", kThird, 16, 96000.0f}, {"Order3At192000", kThird, 16, 192000.0f},
    {"Order2At44100", kSecond, 9, 44100.0f}, {"Order2At48000", kSecond, 9, 48000.0f},
    {"Order2At96000", kSecond, 9, 96000.0f}, {"Order2At192000", kSecond, 9, 192000.0f},
};

INSTANTIATE_TEST_SUITE_P(Sets, AmbiBinauralDiffuseField, testing::ValuesIn(kDiffuseCases),
                         [](const testing::TestParamInfo<DiffuseCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------
// HRTF panners

struct PannerCase
{
    const char* name;
    bool highQuality;
    float rate;
    double lowest, highest; // bounds of every band from 100 Hz to 10 kHz, dB against the 0 Hz level
};

void PrintTo(const PannerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HrtfPannerDiffuseField : public testing::TestWithParam<PannerCase>
{
};

// Mean power of both ears' responses over the sphere (an 8-degree grid of elevations, azimuths spaced alike
// on each ring), in third-octave bands from 100 Hz to 10 kHz, in dB against the mean power at 0 Hz.
std::vector<Band> measurePanner(const PannerCase& c)
{
    constexpr int kLength = 4096;
    constexpr int kBlock = 256;
    const QLN::SharedDataImpl shared(c.rate, c.highQuality ? QLN::SharedData::HrtfType::HighQuality
                                                           : QLN::SharedData::HrtfType::StandardFullRate);
    std::vector<double> power[2] = {std::vector<double>(kLength / 2 + 1, 0.0),
                                    std::vector<double>(kLength / 2 + 1, 0.0)};
    double totalWeight = 0.0;
    for (int elevation = -84; elevation <= 84; elevation += 8)
    {
        const double ring = std::cos(elevation * kPi / 180.0);
        const int count = std::max(1, static_cast<int>(std::lround(45.0 * ring)));
        for (int a = 0; a < count; ++a)
        {
            const float azimuth = static_cast<float>(-180.0 + 360.0 * (a + 0.5) / count);
            std::unique_ptr<QLN::Panner> panner;
            if (c.highQuality)
                panner = std::make_unique<QLN::HrtfHqPanner>(c.rate, kBlock, &shared, false, false);
            else
                panner = std::make_unique<QLN::HrtfStandardPanner>(c.rate, kBlock, &shared, false, false);
            panner->setDirection(azimuth, static_cast<float>(elevation));
            // one block of silence first, then the impulse
            std::vector<float> in(kBlock), left(kBlock), right(kBlock);
            std::vector<Complex> ears[2] = {std::vector<Complex>(kLength), std::vector<Complex>(kLength)};
            for (int offset = -kBlock; offset < kLength; offset += kBlock)
            {
                std::fill(in.begin(), in.end(), 0.0f);
                if (offset == 0)
                    in[0] = 1.0f;
                float* inPtr[1] = {in.data()};
                float* outPtr[2] = {left.data(), right.data()};
                const QLN::AudioBuffer<float> inView(inPtr, 1, kBlock);
                QLN::AudioBuffer<float> outView(outPtr, 2, kBlock);
                EXPECT_EQ(panner->process(inView, outView, kBlock, 0), 0);
                for (int i = 0; offset >= 0 && i < kBlock; ++i)
                {
                    ears[0][offset + i] = left[i];
                    ears[1][offset + i] = right[i];
                }
            }
            const double weight = ring / count;
            for (int ear = 0; ear < 2; ++ear)
            {
                fft(ears[ear], -1);
                for (int b = 0; b <= kLength / 2; ++b)
                    power[ear][b] += weight * std::norm(ears[ear][b]);
            }
            totalWeight += weight;
        }
    }

    std::vector<Band> bands;
    for (int i = -10; i <= 10; ++i)
    {
        const double centre = 1000.0 * std::pow(2.0, i / 3.0);
        Band band{centre, {0.0, 0.0}};
        for (int ear = 0; ear < 2; ++ear)
        {
            double sum = 0.0;
            int count = 0;
            for (int b = 1; b <= kLength / 2; ++b)
            {
                const double f = static_cast<double>(b) * c.rate / kLength;
                if (f >= centre * std::pow(2.0, -1.0 / 6.0) && f < centre * std::pow(2.0, 1.0 / 6.0))
                {
                    sum += power[ear][b];
                    ++count;
                }
            }
            band.level[ear] = 10.0 * std::log10(sum / count / power[ear][0]);
        }
        bands.push_back(band);
    }
    return bands;
}

// The tables' shaping filters equalise the structural head model in a diffuse field: no broad lift of the
// presence range (the model's pinna echoes and the near ear's head shadow add about 6 dB there, an ear-canal
// resonance would add as much again). The high-quality table keeps a dip around 500 Hz, where its
// normalised shoulder echo takes level that its 30-tap shaping filter cannot give back.
TEST_P(HrtfPannerDiffuseField, IsFlatFrom100HzTo10kHz)
{
    const PannerCase& c = GetParam();
    expectBandsWithin((std::string(c.name) + ": diffuse-field level against 0 Hz").c_str(), measurePanner(c),
                      c.lowest, c.highest);
}

const PannerCase kPannerCases[] = {
    {"StandardAt44100", false, 44100.0f, -3.0, 3.0},
    {"StandardAt48000", false, 48000.0f, -3.0, 3.0},
    {"HighQualityAt44100", true, 44100.0f, -4.5, 3.0},
    {"HighQualityAt48000", true, 48000.0f, -4.5, 3.0},
};

INSTANTIATE_TEST_SUITE_P(Tables, HrtfPannerDiffuseField, testing::ValuesIn(kPannerCases),
                         [](const testing::TestParamInfo<PannerCase>& info) { return info.param.name; });

} // namespace
