/*
 * Checks a resampler through its push calls, where the caller hands in input, and its pull calls,
 * where a callback supplies it. Exact tests compare samples, counts and untouched sentinel values,
 * while signal tests convert a synthetic sine and measure frequency, level and leftover error in
 * the result. For those, interleavedSine makes the input, pushAll or a read loop collects the
 * output, and analyse judges a stretch of it away from both ends. Counts passed to the converter
 * are samples over all channels, but the callback returns frames. The last test changes the ratio
 * from a second thread during conversion.
 */
#include "renderer/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{

using QLN::SampleRateConverter;

constexpr double kPi = 3.14159265358979323846;

// Channel c is shifted by c radians, so the channels carry different samples and a mix-up between
// them shows in exact comparisons.
std::vector<float> interleavedSine(int frames, int channels, double frequency, double rate, double amplitude)
{
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(i * channels + c)] =
                static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * i / rate + c));
    return out;
}

// Amplitude of the component at frequency in x[first .. first + n) (Hann window, double precision DFT).
double amplitudeAt(const std::vector<float>& x, std::size_t first, std::size_t n, double frequency,
                   double rate)
{
    // Correlates the windowed samples with a cosine and a sine at the frequency. Taking the
    // magnitude of both sums makes the result independent of the signal's phase.
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        // The window falls to zero at the edges, so a stretch that does not hold a whole number of
        // periods leaks little into the measurement.
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        const double phase = 2.0 * kPi * frequency * static_cast<double>(i) / rate;
        re += w * x[first + i] * std::cos(phase);
        im -= w * x[first + i] * std::sin(phase);
        windowSum += w;
    }
    // A sine of amplitude A correlates to about A / 2 times the sum of the weights, hence the
    // factor 2 and the division by windowSum.
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

struct SineFit
{
    double peakFrequency;
    double amplitude;
    double residual; // RMS of what the fitted sine leaves, relative to its amplitude
};

// The strongest of a few frequencies around expected (down to 0.25 Hz away), its amplitude, and the residual
// of a least-squares sine at expected.
SineFit analyse(const std::vector<float>& x, std::size_t first, std::size_t n, double expected, double rate)
{
    SineFit fit{expected, 0.0, 0.0};
    // The strict comparison below keeps the earlier candidate on a tie, and an all-zero signal
    // leaves peakFrequency at expected with amplitude 0.
    for (const double offset : {-20.0, -5.0, -1.0, -0.25, 0.0, 0.25, 1.0, 5.0, 20.0})
    {
        const double f = expected + offset;
        const double a = amplitudeAt(x, first, n, f, rate);
        if (a > fit.amplitude)
        {
            fit.amplitude = a;
            fit.peakFrequency = f;
        }
    }
    // Sums for the least-squares fit of a * cos + b * sin at the expected frequency: products of
    // the two basis functions, and of each with the signal.
    double scc = 0, sss = 0, scs = 0, sxc = 0, sxs = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * kPi * expected * static_cast<double>(i) / rate;
        const double c = std::cos(phase), s = std::sin(phase), v = x[first + i];
        scc += c * c;
        sss += s * s;
        scs += c * s;
        sxc += v * c;
        sxs += v * s;
    }
    // Solves the two normal equations by Cramer's rule. The determinant is zero when the sine
    // basis vanishes, as at frequency 0, so expected must lie strictly between 0 and half the
    // rate.
    const double det = scc * sss - scs * scs;
    const double a = (sxc * sss - sxs * scs) / det;
    const double b = (sxs * scc - sxc * scs) / det;
    double err = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * kPi * expected * static_cast<double>(i) / rate;
        const double e = x[first + i] - (a * std::cos(phase) + b * std::sin(phase));
        err += e * e;
    }
    // With amplitude 0.5, a residual of 1e-3 means an RMS error of 5e-4. Noise, distortion and a
    // wrong frequency all raise it.
    fit.residual = std::sqrt(err / static_cast<double>(n)) / std::sqrt(a * a + b * b);
    return fit;
}

TEST(SampleRateConverter, RatioOneCopiesTheInputUnfiltered)
{
    for (const int channels : {1, 2, 6})
    {
        SCOPED_TRACE(channels);
        SampleRateConverter src(channels, 48000.0f, 48000.0f, 2);
        ASSERT_TRUE(src.isValid());
        EXPECT_EQ(src.getRatio(), 1.0);
        const auto in = interleavedSine(100, channels, 440.0, 48000.0, 0.7);
        std::vector<float> out(in.size() + 8, -5.0f);
        // A count that is not a whole number of frames is copied as given.
        const std::uint64_t n = in.size() - (channels > 1 ? 1 : 0);
        // For two channels the input holds 200 samples and 199 are offered. All 199 must come
        // back, so the copy does not round to frames as the resampling path does.
        EXPECT_EQ(src.process(in.data(), n, out.data(), out.size(), false), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], in[i]) << i;
        // The sentinel lies outside the sine's range of 0.7, so one sample written too many is
        // noticed.
        EXPECT_EQ(out[n], -5.0f);
    }
}

TEST(SampleRateConverter, RatioOneCopyNeverWritesPastTheOutput)
{
    SampleRateConverter src(2, 1);
    const auto in = interleavedSine(64, 2, 440.0, 48000.0, 0.5);
    std::vector<float> out(64, -5.0f);
    // 128 samples are offered but there is room for 40, so the room decides the count and the rest
    // of the buffer keeps its sentinel.
    EXPECT_EQ(src.process(in.data(), in.size(), out.data(), 40, false), 40u);
    for (std::size_t i = 0; i < 40; ++i)
        EXPECT_EQ(out[i], in[i]);
    for (std::size_t i = 40; i < out.size(); ++i)
        EXPECT_EQ(out[i], -5.0f);
}

TEST(SampleRateConverter, ModesAnswerOnlyTheirOwnCall)
{
    std::vector<float> source(256, 0.25f);
    SampleRateConverter pull(1, 44100.0f, 48000.0f, 0,
                             [&](float** data) -> long
                             {
                                 *data = source.data();
                                 return static_cast<long>(source.size());
                             });
    SampleRateConverter push(1, 44100.0f, 48000.0f, 0);
    ASSERT_TRUE(pull.isValid());
    ASSERT_TRUE(push.isValid());
    std::vector<float> out(512);
    EXPECT_EQ(pull.process(source.data(), source.size(), out.data(), out.size(), false), 0u);
    EXPECT_EQ(push.readFromCallback(out.data(), out.size()), 0u);
    // 256 mono frames give only about 278 at this ratio, so filling 512 takes more than one
    // callback.
    EXPECT_EQ(pull.readFromCallback(out.data(), out.size()), out.size());
    // Even at ratio 1 a pull-mode converter refuses push calls.
    pull.setRatio(1.0);
    EXPECT_EQ(pull.process(source.data(), source.size(), out.data(), out.size(), false), 0u);
}

TEST(SampleRateConverter, InvalidConverterReturnsNothing)
{
    SampleRateConverter src(0, 44100.0f, 48000.0f, 2);
    EXPECT_FALSE(src.isValid());
    std::vector<float> in(64, 0.5f), out(128, -5.0f);
    EXPECT_EQ(src.process(in.data(), in.size(), out.data(), out.size(), true), 0u);
    EXPECT_EQ(src.readFromCallback(out.data(), out.size()), 0u);
    // Ratio 1 is the plain copy case, which needs no filter state, so validity must be checked
    // before that shortcut is taken.
    src.setRatio(1.0);
    EXPECT_EQ(src.process(in.data(), in.size(), out.data(), out.size(), true), 0u);
    src.reset();
    EXPECT_EQ(out[0], -5.0f);
}

TEST(SampleRateConverter, FieldsAndFrameCounts)
{
    SampleRateConverter src(2, 44100.0f, 48000.0f, 7);
    EXPECT_EQ(src.getChannels(), 2);
    EXPECT_EQ(src.getInputRate(), 44100.0f);
    EXPECT_EQ(src.getOutputRate(), 48000.0f);
    EXPECT_EQ(src.getQuality(), 7);
    // The ratio is the single-precision quotient, widened.
    EXPECT_EQ(src.getRatio(), static_cast<double>(48000.0f / 44100.0f));
    // 1000 * 1.0884354 = 1088.4, rounded down.
    EXPECT_EQ(src.outputFramesFor(1000), 1088u);
    EXPECT_EQ(src.inputFramesFor(1088), 999u); // 1088 / 1.0884354 = 999.6
    EXPECT_EQ(src.outputFramesFor(0), 0u);
    // The full unsigned range is converted in double precision.
    src.setRatio(0.5);
    EXPECT_EQ(src.outputFramesFor(UINT64_C(1) << 62), UINT64_C(1) << 61);
    // 2^63 does not fit a signed 64-bit integer, so a conversion through a signed type would fail
    // here.
    EXPECT_EQ(src.inputFramesFor(UINT64_C(1) << 62), UINT64_C(1) << 63);
    src.setRatio(2.0);
    EXPECT_EQ(src.outputFramesFor(UINT64_MAX), UINT64_MAX); // saturates
    src.setRatio(0.0);
    // Dividing by a ratio of zero has no finite result, and the count saturates instead of
    // converting infinity to an integer.
    EXPECT_EQ(src.inputFramesFor(10), UINT64_MAX);
    EXPECT_EQ(src.outputFramesFor(10), 0u);
}

TEST(SampleRateConverter, PartialFramesAreRoundedDown)
{
    const auto in = interleavedSine(301, 2, 440.0, 48000.0, 0.5);
    SampleRateConverter whole(2, 44100.0f, 48000.0f, 1);
    SampleRateConverter partial(2, 44100.0f, 48000.0f, 1);
    std::vector<float> a(1024, 0.0f), b(1024, 0.0f);
    const auto na = whole.process(in.data(), 600, a.data(), a.size(), true);
    const auto nb =
        partial.process(in.data(), 601, b.data(), 1023, true); // half a frame in, half a frame out
    EXPECT_GT(na, 0u);
    EXPECT_EQ(na % 2, 0u);
    EXPECT_EQ(na, nb);
    // Compares the whole buffers, zero tails included, so a stray half frame written after the
    // result would also fail.
    EXPECT_EQ(a, b);
}

TEST(SampleRateConverter, ResetForgetsTheHistory)
{
    const auto in = interleavedSine(512, 1, 997.0, 44100.0, 0.8);
    SampleRateConverter used(1, 44100.0f, 48000.0f, 0);
    SampleRateConverter fresh(1, 44100.0f, 48000.0f, 0);
    std::vector<float> scratch(1024), a(1024, 0.0f), b(1024, 0.0f);
    // Fills the filter with earlier signal. Without the reset, that history would alter the start
    // of the next output.
    used.process(in.data(), in.size(), scratch.data(), scratch.size(), false);
    used.reset();
    const auto na = used.process(in.data(), in.size(), a.data(), a.size(), false);
    const auto nb = fresh.process(in.data(), in.size(), b.data(), b.size(), false);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(a, b);
}

// Pushes the input in blocks of blockFrames frames and flushes at the end.
std::vector<float> pushAll(SampleRateConverter& src, const std::vector<float>& in, int blockFrames)
{
    const int ch = src.getChannels();
    std::vector<float> out;
    // process reports only the output count, and the loop moves on by the full n, so the room is
    // generous to keep output space from limiting a call.
    std::vector<float> block(static_cast<std::size_t>(blockFrames * ch * 8 + 64));
    std::size_t pos = 0;
    while (pos < in.size())
    {
        const std::size_t n = std::min(in.size() - pos, static_cast<std::size_t>(blockFrames * ch));
        const auto got = src.process(in.data() + pos, n, block.data(), block.size(), false);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        pos += n;
    }
    // Flushes with empty input and the end flag until nothing more comes. The cap of 64 calls
    // keeps a converter that never runs dry from hanging the test.
    for (int i = 0; i < 64; ++i)
    {
        const auto got = src.process(in.data(), 0, block.data(), block.size(), true);
        if (got == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
}

TEST(SampleRateConverter, SineFrom44100To48000KeepsFrequencyAndLevel)
{
    struct Case
    {
        int quality;
        double maxResidual;
    };
    // The error limit belongs to each quality and does not follow the order of the numbers: 1 is
    // allowed the most, 2 the least.
    const Case cases[] = {{0, 1e-3}, {1, 2e-2}, {2, 1e-4}};
    const auto in = interleavedSine(44100, 1, 1000.0, 44100.0, 0.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.quality);
        SampleRateConverter src(1, 44100.0f, 48000.0f, c.quality);
        const auto out = pushAll(src, in, 441);
        // One second in gives one second out.
        EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 48.0);
        // Samples 4096 to 36863 of about 48000 are measured, clear of the filter's start and of
        // the flushed end.
        const auto fit = analyse(out, 4096, 32768, 1000.0, 48000.0);
        EXPECT_NEAR(fit.peakFrequency, 1000.0, 0.25);
        // 0.05 dB is a level error of about 0.6 percent.
        EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.05);
        EXPECT_LT(fit.residual, c.maxResidual);
    }
}

TEST(SampleRateConverter, PullModeResamplesTheCallbackInput)
{
    const auto in = interleavedSine(44100, 2, 1000.0, 44100.0, 0.5);
    std::size_t pos = 0;
    SampleRateConverter src(2, 44100.0f, 48000.0f, 0,
                            [&](float** data) -> long
                            {
                                // pos counts samples and the return value counts frames, hence the
                                // division and the doubling. Once the input is used up this gives
                                // 0 frames, which ends the stream.
                                const std::size_t frames = std::min<std::size_t>(300, (in.size() - pos) / 2);
                                *data = const_cast<float*>(in.data()) + pos;
                                pos += frames * 2;
                                return static_cast<long>(frames);
                            });
    std::vector<float> out;
    // An odd room for stereo: 1001 samples hold 500 whole frames, and the spare sample must stay
    // out of the count.
    std::vector<float> block(1001);
    for (;;)
    {
        const auto got = src.readFromCallback(block.data(), block.size());
        EXPECT_EQ(got % 2, 0u);
        if (got == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000.0, 100.0);
    std::vector<float> left(out.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = out[2 * i];
    const auto fit = analyse(left, 4096, 32768, 1000.0, 48000.0);
    EXPECT_NEAR(fit.peakFrequency, 1000.0, 0.25);
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.05);
    EXPECT_LT(fit.residual, 1e-3);
}

TEST(SampleRateConverter, PullModeInputThatComesAgainAfterItsEndIsConvertedAgain)
{
    // A source that ends and then starts again (sought back, or looped): after the end its input must be
    // taken again, not left in the callback while the read waits for output that never comes.
    const auto in = interleavedSine(4800, 1, 1000.0, 48000.0, 0.5);
    std::size_t pos = 0;
    bool ended = false;
    SampleRateConverter src(1, 48000.0f, 44100.0f, 0,
                            [&](float** data) -> long
                            {
                                const std::size_t frames = std::min<std::size_t>(256, in.size() - pos);
                                *data = const_cast<float*>(in.data()) + pos;
                                pos += frames;
                                ended = ended || frames == 0;
                                return static_cast<long>(frames);
                            });
    std::vector<float> block(1000);
    const auto drain = [&]
    {
        std::size_t total = 0;
        // got starts at 1 only to enter the loop. It is added after each read, so that 1 is never
        // counted and the final 0 adds nothing.
        for (std::uint64_t got = 1; got != 0; total += got)
            got = src.readFromCallback(block.data(), block.size());
        return total;
    };
    const std::size_t first = drain();
    // The second drain proves something only if the callback has already reported the end once.
    ASSERT_TRUE(ended);
    pos = 0; // the source starts again
    const std::size_t second = drain();
    // 4800 * 44100 / 48000 = 4410 frames for each pass.
    EXPECT_NEAR(static_cast<double>(first), 4410.0, 20.0);
    EXPECT_NEAR(static_cast<double>(second), 4410.0, 20.0);
}

TEST(SampleRateConverter, ChangingRatiosChangeTheOutputLength)
{
    // 0.5 s at ratio 2 then 0.5 s at ratio 0.5: about 48000 + 12000 frames. libsamplerate glides from the
    // old ratio to the new one across the output room of a call, here about one block.
    const auto in = interleavedSine(48000, 1, 300.0, 48000.0, 0.5);
    SampleRateConverter src(1, 48000.0f, 96000.0f, 0);
    std::vector<float> block(1024);
    std::size_t total = 0;
    for (std::size_t pos = 0; pos < in.size(); pos += 480)
    {
        // 24000 is 50 blocks of 480, so the position hits it exactly, halfway through the input.
        if (pos == 24000)
            src.setRatio(0.5);
        total += src.process(in.data() + pos, 480, block.data(), block.size(), false);
    }
    EXPECT_EQ(src.getRatio(), 0.5);
    // The tolerance takes in the glide and the tail still held in the filter, as no call here sets
    // the end flag.
    EXPECT_NEAR(static_cast<double>(total), 60000.0, 1200.0);
    // Back at ratio 1 the converter copies again.
    src.setRatio(1.0);
    EXPECT_EQ(src.process(in.data(), 480, block.data(), block.size(), false), 480u);
    EXPECT_EQ(block[100], in[100]);
}

TEST(SampleRateConverterConcurrent, RatioChangesWhileConverting)
{
    const auto in = interleavedSine(480, 2, 440.0, 48000.0, 0.5);
    SampleRateConverter src(2, 48000.0f, 44100.0f, 0);
    std::atomic<bool> stop{false};
    std::thread control(
        [&]
        {
            int i = 0;
            while (!stop.load())
                src.setRatio((i++ & 1) != 0 ? 1.5 : 0.75);
        });
    // At the higher ratio, 960 input samples become about 1440, well within the room.
    std::vector<float> out(4096);
    for (int block = 0; block < 300; ++block)
    {
        // The ratio in force is unpredictable here, so the checks cover only what holds for either
        // value: the room is respected, frames are whole and samples are finite.
        const auto got = src.process(in.data(), in.size(), out.data(), out.size(), false);
        ASSERT_LE(got, out.size());
        ASSERT_EQ(got % 2, 0u);
        for (std::uint64_t i = 0; i < got; ++i)
            ASSERT_TRUE(std::isfinite(out[i]));
    }
    // Must come before the join, since the control thread loops until it sees the flag.
    stop = true;
    control.join();
}

} // namespace
