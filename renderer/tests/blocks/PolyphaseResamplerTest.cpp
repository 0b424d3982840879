// The band-limited per-voice resampler (SampleRateConverter::kPolyphaseSinc): its stated pass band and stop
// band, checked with a direct DFT and beside sox's very-high-quality rate conversion of the same input.
#include "blocks/PolyphaseResampler.h"
#include "renderer/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using QLN::SampleRateConverter;

constexpr double kPi = 3.14159265358979323846;
constexpr int kPoly = SampleRateConverter::kPolyphaseSinc;

/** Pull-mode conversion of mono or interleaved input: the callback hands it out inBlock frames at a time,
    the output is read outBlock frames per call until the input has ended and drained. */
std::vector<float> convert(const std::vector<float>& in, int channels, double ratio, long inBlock,
                           long outBlock)
{
    std::size_t next = 0;
    std::vector<float> handed;
    SampleRateConverter src(channels, 1.0f, 1.0f, kPoly,
                            [&](float** data)
                            {
                                const std::size_t frames = std::min<std::size_t>(
                                    static_cast<std::size_t>(inBlock), (in.size() - next) / channels);
                                handed.assign(in.begin() + static_cast<long>(next),
                                              in.begin() + static_cast<long>(next + frames * channels));
                                next += frames * channels;
                                *data = handed.data();
                                return static_cast<long>(frames);
                            });
    src.setRatio(ratio);
    std::vector<float> out;
    std::vector<float> block(static_cast<std::size_t>(outBlock * channels));
    for (;;)
    {
        const auto got = src.readFromCallback(block.data(), block.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
        if (got < block.size())
            break;
    }
    return out;
}

/** Amplitude of the component at frequency (Blackman-Harris window, double-precision DFT of one bin). */
double amplitudeAt(const std::vector<float>& x, std::size_t first, std::size_t n, double frequency,
                   double rate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double u = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        const double w =
            0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
        const double phase = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
        re += w * x[first + i] * std::cos(phase);
        im -= w * x[first + i] * std::sin(phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

std::vector<float> tones(const std::vector<double>& frequencies, double amplitude, double rate, int frames)
{
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    for (std::size_t k = 0; k < frequencies.size(); ++k)
        for (int i = 0; i < frames; ++i)
            x[static_cast<std::size_t>(i)] +=
                static_cast<float>(amplitude * std::sin(2.0 * kPi * frequencies[k] * i / rate + 0.7 * k));
    return x;
}

/** sox's very-high-quality rate conversion of mono float input; empty when sox fails. */
std::vector<float> soxConvert(const std::vector<float>& in, double inRate, double outRate)
{
    char folder[] = "/tmp/ombra-polyphase-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return {};
    const std::string inPath = std::string(folder) + "/in.f32", outPath = std::string(folder) + "/out.f32";
    std::ofstream(inPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()),
               static_cast<std::streamsize>(in.size() * sizeof(float)));
    const std::string format = " -t raw -e floating-point -b 32 -c 1 ";
    const std::string command = "sox -D" + format + "-r " + std::to_string(inRate) + " " + inPath + format +
                                "-r " + std::to_string(outRate) + " " + outPath + " rate -v 2>/dev/null";
    std::vector<float> out;
    if (std::system(command.c_str()) == 0)
    {
        std::ifstream file(outPath, std::ios::binary | std::ios::ate);
        out.resize(static_cast<std::size_t>(file.tellg()) / sizeof(float));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(out.data()),
                  static_cast<std::streamsize>(out.size() * sizeof(float)));
    }
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    rmdir(folder);
    return out;
}

struct BandCase
{
    const char* name;
    double inRate;
    double outRate;
};

// Rates faster and slower than the output: the pass band is stated over the lower of the two rates.
const BandCase kBandCases[] = {
    {"rate 1.37 (65760 -> 48000)", 65760.0, 48000.0},
    {"rate 0.8 (38400 -> 48000)", 38400.0, 48000.0},
    {"rate 3 (144000 -> 48000)", 144000.0, 48000.0},
};

} // namespace

TEST(PolyphaseResampler, PassBandIsFlatAndMatchesSox)
{
    for (const BandCase& c : kBandCases)
    {
        SCOPED_TRACE(c.name);
        const double lower = std::min(c.inRate, c.outRate);
        // Downsampling keeps the next table step at or below the rate: the band edge may sit 2.2 % lower.
        const double edge = 0.44 * lower * (c.inRate > c.outRate ? 0.978 : 1.0);
        const std::vector<double> frequencies = {100.0, 0.1 * lower, 0.25 * lower, 0.37 * lower, edge};
        const double amplitude = 0.15;
        const int frames = static_cast<int>(c.inRate);
        const std::vector<float> in = tones(frequencies, amplitude, c.inRate, frames);
        const std::vector<float> ours = convert(in, 1, c.outRate / c.inRate, 1000, 480);
        const std::vector<float> sox = soxConvert(in, c.inRate, c.outRate);
        ASSERT_FALSE(sox.empty()) << "sox did not run";
        EXPECT_NEAR(static_cast<double>(ours.size()), frames * c.outRate / c.inRate, 2.0);
        const std::size_t n = 32768, first = 4096;
        ASSERT_GE(std::min(ours.size(), sox.size()), first + n);
        for (const double f : frequencies)
        {
            SCOPED_TRACE(f);
            const double a = amplitudeAt(ours, first, n, f, c.outRate);
            EXPECT_NEAR(decibels(a / amplitude), 0.0, 0.05);
            EXPECT_NEAR(decibels(a / amplitudeAt(sox, first, n, f, c.outRate)), 0.0, 0.05);
        }
        // Sample by sample the two agree within the pass band's ripple (0.05 dB is -45 dB): same alignment,
        // no delay.
        double err = 0.0, power = 0.0;
        for (std::size_t i = first; i < first + n; ++i)
        {
            err += (ours[i] - sox[i]) * (ours[i] - sox[i]);
            power += sox[i] * sox[i];
        }
        EXPECT_LT(decibels(std::sqrt(err / power)), -45.0);
    }
}

TEST(PolyphaseResampler, StopBandRejectsAliasesAndImages)
{
    struct Case
    {
        const char* name;
        double inRate, outRate, tone, alias; // a tone above the lower rate's 0.57, and where it folds to
    };
    const Case cases[] = {
        // Faster playback: 28800 Hz is above the output's Nyquist frequency and would fold to 19200 Hz.
        {"rate 1.37, tone at 0.6 of the output rate", 65760.0, 48000.0, 28800.0, 19200.0},
        {"rate 3, tone at 0.9 of the output rate", 144000.0, 48000.0, 43200.0, 4800.0},
        // Slower playback: the image of 16128 Hz (0.42 of the input rate) at 0.58 of it is below 24 kHz.
        {"rate 0.8, image at 0.58 of the input rate", 38400.0, 48000.0, 38400.0 - 16128.0, 16128.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double amplitude = 0.5;
        const int frames = static_cast<int>(c.inRate);
        // The image case plays the in-band tone; the alias cases the tone above the band.
        const bool image = c.inRate < c.outRate;
        const std::vector<float> in = tones({image ? c.alias : c.tone}, amplitude, c.inRate, frames);
        const std::vector<float> ours = convert(in, 1, c.outRate / c.inRate, 512, 256);
        const std::vector<float> sox = soxConvert(in, c.inRate, c.outRate);
        ASSERT_FALSE(sox.empty()) << "sox did not run";
        const std::size_t n = 32768, first = 4096;
        const double unwanted = image ? c.tone : c.alias;
        const double ourLevel = decibels(amplitudeAt(ours, first, n, unwanted, c.outRate) / amplitude);
        const double soxLevel = decibels(amplitudeAt(sox, first, n, unwanted, c.outRate) / amplitude);
        EXPECT_LT(ourLevel, -70.0);
        EXPECT_LT(soxLevel, -100.0); // the measurement itself reaches far below the stated level
        if (image)
        {
            EXPECT_NEAR(decibels(amplitudeAt(ours, first, n, c.alias, c.outRate) / amplitude), 0.0, 0.05);
        }
    }
}

TEST(PolyphaseResampler, BlockSizesDoNotChangeTheOutput)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const int channels : {1, 2})
        for (const double ratio : {1.0, 1.0 / 1.37, 1.25, 0.3})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels, ratio " + std::to_string(ratio));
            std::vector<float> in(static_cast<std::size_t>(5000 * channels));
            for (float& s : in)
                s = d(rng);
            const std::vector<float> whole = convert(in, channels, ratio, 100000, 100000);
            EXPECT_NEAR(static_cast<double>(whole.size() / channels), 5000 * ratio, 1.0);
            EXPECT_EQ(convert(in, channels, ratio, 37, 53), whole);
            EXPECT_EQ(convert(in, channels, ratio, 1, 1), whole);
            EXPECT_EQ(convert(in, channels, ratio, 4096, 1), whole);
        }
}

TEST(PolyphaseResampler, RateOneFromTheStartIsTheInput)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> in(2 * 3000);
    for (float& s : in)
        s = d(rng);
    EXPECT_EQ(convert(in, 2, 1.0, 333, 128), in);
}

TEST(PolyphaseResampler, ConstantInputComesOutUnchanged)
{
    const std::vector<float> in(20000, 0.25f);
    for (const double ratio : {1.0 / 4.0, 1.0 / 1.37, 1.0 / 1.0001, 1.7, 6.0})
    {
        SCOPED_TRACE(ratio);
        const std::vector<float> out = convert(in, 1, ratio, 512, 512);
        // Past the filter's start-up (the silence before the stream), every frame.
        const std::size_t skip = static_cast<std::size_t>(200 * std::max(ratio, 1.0));
        ASSERT_GT(out.size(), 2 * skip);
        for (std::size_t i = skip; i + skip < out.size(); ++i)
            ASSERT_NEAR(out[i], 0.25f, 2e-6f) << i;
    }
}

TEST(PolyphaseResampler, RateChangesMidStreamWithoutClicks)
{
    // A 440 Hz sine read in 128-frame blocks whose rate jumps each block across the filter tables. Each
    // output frame must be the sine at the input position reached so far (the sum of the rates), within the
    // pass band's error: a click or a lost or repeated frame at a change would stand far above that.
    const double rate = 48000.0, frequency = 440.0, amplitude = 0.5;
    const std::vector<float> in = tones({frequency}, amplitude, rate, 200000);
    std::size_t next = 0;
    SampleRateConverter src(1, 1.0f, 1.0f, kPoly,
                            [&](float** data)
                            {
                                const long frames = std::min<long>(64, static_cast<long>(in.size() - next));
                                *data = const_cast<float*>(in.data() + next);
                                next += static_cast<std::size_t>(frames);
                                return frames;
                            });
    const double rates[] = {1.0, 1.37, 0.5, 2.2, 1.0, 0.999, 3.9, 1.02, 0.25};
    std::vector<float> block(128);
    double position = 0.0, largest = 0.0;
    for (int b = 0; b < 300; ++b)
    {
        const double ratio = 1.0 / rates[b % 9];
        src.setRatio(ratio);
        const auto got = src.readFromCallback(block.data(), block.size());
        ASSERT_EQ(got, block.size());
        for (const float y : block)
        {
            if (b > 0)
                largest = std::max(
                    largest, std::abs(y - amplitude * std::sin(2.0 * kPi * frequency * position / rate)));
            position += 1.0 / ratio;
        }
    }
    EXPECT_LT(decibels(largest / amplitude), -60.0);
}

TEST(PolyphaseResampler, SamplesThatAreNotFiniteEnterAsSilence)
{
    std::vector<float> in = tones({1000.0}, 0.5, 48000.0, 4000);
    std::vector<float> cleaned = in;
    for (std::size_t i : {100u, 101u, 2000u, 2500u})
    {
        in[i] = i % 2 == 0 ? NAN : INFINITY;
        cleaned[i] = 0.0f;
    }
    EXPECT_EQ(convert(in, 1, 1.0 / 1.37, 300, 100), convert(cleaned, 1, 1.0 / 1.37, 300, 100));
}

TEST(PolyphaseResampler, InputAfterItsEndStartsANewStream)
{
    const std::vector<float> in = tones({700.0}, 0.5, 48000.0, 1000);
    int calls = 0;
    std::size_t next = 0;
    SampleRateConverter src(1, 1.0f, 1.0f, kPoly,
                            [&](float** data)
                            {
                                ++calls;
                                const long frames = std::min<long>(250, static_cast<long>(in.size() - next));
                                *data = const_cast<float*>(in.data() + next);
                                next += static_cast<std::size_t>(frames);
                                if (frames == 0)
                                    next = 0; // ended; the same input comes again (a loop or a seek)
                                return frames;
                            });
    src.setRatio(1.0 / 1.37);
    std::vector<float> first(2000), second(2000);
    const auto a = src.readFromCallback(first.data(), first.size());
    const auto b = src.readFromCallback(second.data(), second.size());
    EXPECT_NEAR(static_cast<double>(a), 1000 / 1.37, 1.0);
    ASSERT_EQ(a, b);
    first.resize(a);
    second.resize(b);
    EXPECT_EQ(first, second);
}

TEST(PolyphaseResampler, PushModeGivesThePullModeOutput)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> in(2 * 4000);
    for (float& s : in)
        s = d(rng);
    const double ratio = 1.0 / 1.37;
    SampleRateConverter push(2, 1.0f, 1.0f, kPoly);
    push.setRatio(ratio);
    std::vector<float> out;
    std::vector<float> block(2 * 1000);
    for (std::size_t at = 0; at < in.size(); at += 2 * 250)
    {
        const bool last = at + 2 * 250 >= in.size();
        const auto got = push.process(in.data() + at, 2 * 250, block.data(), block.size(), last);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
    EXPECT_EQ(out, convert(in, 2, ratio, 250, 1000));
}

TEST(PolyphaseResampler, RatiosOutsideTheRangeGiveNothing)
{
    std::vector<float> in(1000, 0.1f);
    SampleRateConverter src(1, 1.0f, 1.0f, kPoly,
                            [&](float** data)
                            {
                                *data = in.data();
                                return 1000L;
                            });
    ASSERT_TRUE(src.isValid());
    std::vector<float> out(100);
    for (const double ratio : {1.0 / 300.0, 300.0, std::nan(""), 0.0, -1.0})
    {
        src.setRatio(ratio);
        EXPECT_EQ(src.readFromCallback(out.data(), out.size()), 0u) << ratio;
    }
    EXPECT_FALSE(SampleRateConverter(0, 1.0f, 1.0f, kPoly).isValid());
}

namespace
{

/** The resampler itself over interleaved input handed out inBlock frames at a time, read outBlock frames
    per call until the input has ended and drained; narrow keeps it to the 128-bit kernels. */
std::vector<float> resample(const std::vector<float>& in, int channels, double rate, long inBlock,
                            long outBlock, bool narrow)
{
    struct Input
    {
        const std::vector<float>* samples;
        int channels;
        long block;
        std::size_t next;
    } input{&in, channels, inBlock, 0};
    QLN::PolyphaseResampler resampler(channels);
    if (narrow)
        resampler.forceNarrow();
    const QLN::PolyphaseResampler::Fetch fetch = [](void* context, const float** data) -> long
    {
        auto* i = static_cast<Input*>(context);
        const long frames =
            std::min<long>(i->block, static_cast<long>((i->samples->size() - i->next) /
                                                       static_cast<std::size_t>(i->channels)));
        *data = i->samples->data() + i->next;
        i->next += static_cast<std::size_t>(frames * i->channels);
        return frames;
    };
    std::vector<float> out, block(static_cast<std::size_t>(outBlock * channels));
    for (;;)
    {
        const long got = resampler.read(rate, block.data(), outBlock, fetch, &input);
        out.insert(out.end(), block.begin(), block.begin() + got * channels);
        if (got < outBlock)
            return out;
    }
}

} // namespace

TEST(PolyphaseResampler, NarrowKernelsGiveTheWideKernelsOutput)
{
    // The 128-bit kernels are what a processor without AVX2 runs: the same filter, summed in another
    // order, and just as independent of the block sizes. Three channels take the two-plane kernel, then the
    // one-plane one.
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const int channels : {1, 2, 3})
        for (const double rate : {1.37, 0.8, 3.0, 1.0})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels, rate " + std::to_string(rate));
            std::vector<float> in(static_cast<std::size_t>(3000 * channels));
            for (float& s : in)
                s = d(rng);
            const std::vector<float> wide = resample(in, channels, rate, 700, 512, false);
            const std::vector<float> narrow = resample(in, channels, rate, 700, 512, true);
            ASSERT_EQ(narrow.size(), wide.size());
            EXPECT_NEAR(static_cast<double>(wide.size() / channels), 3000 / rate, 1.0);
            for (std::size_t i = 0; i < wide.size(); ++i)
                ASSERT_NEAR(narrow[i], wide[i], 1e-6f) << i;
            EXPECT_EQ(resample(in, channels, rate, 1, 1, true), narrow);
            EXPECT_EQ(resample(in, channels, rate, 37, 3, true), narrow);
            EXPECT_EQ(resample(in, channels, rate, 37, 3, false), wide);
        }
}
