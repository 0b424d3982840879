/*
 * Measures the loudness of one channel. process() replaces non-finite samples, runs a copy of the
 * signal through the two K-weighting filters and sums the squares in hops of 100 ms, kept in a
 * ring. A completed hop renews the momentary and short-term mean squares and adds a block to the
 * histogram, from which the gated values are read. The filter coefficients come from a table for
 * the usual rates and are otherwise computed from the analog stages.
 */
#include "metering/LoudnessChannel.h"

#include "dsp/EngineMath.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QLN
{

namespace
{

using Coefficients = std::array<float, 6>; // a0, a1, a2, b0, b1, b2

// The a values are the recursive part (denominator) and the b values the feed-forward part
// (numerator), in the order makeStage() passes them on.
struct RateCoefficients
{
    int rate;
    Coefficients shelf;
    Coefficients highPass;
};

// The two K-weighting stages at the usual rates (at 48000 Hz those of the loudness recommendation).
constexpr RateCoefficients kTable[] = {
    {44100,
     {1.0f, -1.6649957f, 0.7138577f, 1.5311118f, -2.6531298f, 1.1708801f},
     {1.0f, -1.985783f, 0.98588336f, 0.99291658f, -1.9858332f, 0.99291658f}},
    {48000,
     {1.0f, -1.6906593f, 0.73248076f, 1.5351249f, -2.6916962f, 1.1983929f},
     {1.0f, -1.9900475f, 0.99007225f, 1.0f, -2.0f, 1.0f}},
    {96000,
     {1.0f, -1.8453199f, 0.85653156f, 1.5598707f, -2.9279137f, 1.3792547f},
     {1.0f, -1.9942243f, 0.9942409f, 0.99711627f, -1.9942325f, 0.99711627f}},
    {192000,
     {1.0f, -1.9225795f, 0.92548877f, 1.5723237f, -3.0479341f, 1.4785196f},
     {1.0f, -1.9973342f, 0.9973378f, 0.99866802f, -1.997336f, 0.99866802f}},
};

// The analog stages behind the fixed sets: a high shelf of about +4 dB above 1.7 kHz and a second-order
// high-pass at 38 Hz.
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

const RateCoefficients* tabled(int sampleRate) noexcept
{
    for (const auto& entry : kTable)
        if (entry.rate == sampleRate)
            return &entry;
    return nullptr;
}

// Both stages need their corner well below half the rate.
bool canDesign(int sampleRate) noexcept
{
    // The limit is about 5046 Hz. Towards half the rate, the tangent in the designs grows without
    // bound.
    return sampleRate > 2.0 * kShelfFrequency * 1.5;
}

} // namespace

std::array<float, 6> LoudnessChannel::shelfCoefficients(int sampleRate) noexcept
{
    if (const auto* entry = tabled(sampleRate))
        return entry->shelf;
    if (!canDesign(sampleRate))
        return Coefficients{};
    // Bilinear transform with the corner frequency pre-warped. At 48000 Hz, k = 0.11053, a0 =
    // 1.16852 and the third coefficient is 0.85592 / 1.16852 = 0.7325, as in the table.
    const double k = std::tan(kPi * kShelfFrequency / sampleRate);
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, kShelfBandExponent);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    return Coefficients{1.0f,
                        static_cast<float>(2.0 * (k * k - 1.0) / a0),
                        static_cast<float>((1.0 - k / kShelfQ + k * k) / a0),
                        static_cast<float>((vh + vb * k / kShelfQ + k * k) / a0),
                        static_cast<float>(2.0 * (k * k - vh) / a0),
                        static_cast<float>((vh - vb * k / kShelfQ + k * k) / a0)};
}

std::array<float, 6> LoudnessChannel::highPassCoefficients(int sampleRate) noexcept
{
    if (const auto* entry = tabled(sampleRate))
        return entry->highPass;
    if (!canDesign(sampleRate))
        return Coefficients{};
    // Same transform as for the shelf. The numerator 1, -2, 1 sums to 0, so a constant offset is
    // removed.
    const double k = std::tan(kPi * kHighPassFrequency / sampleRate);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    return Coefficients{1.0f,
                        static_cast<float>(2.0 * (k * k - 1.0) / a0),
                        static_cast<float>((1.0 - k / kHighPassQ + k * k) / a0),
                        1.0f,
                        -2.0f,
                        1.0f};
}

namespace
{

Biquad makeStage(const std::array<float, 6>& c) noexcept
{
    return Biquad(c[0], c[1], c[2], c[3], c[4], c[5]);
}

} // namespace

// At 48000 Hz a block has 19200 samples, a hop 4800 and the short-term span 144000. The copies at
// rest are taken before any audio, for restart().
LoudnessChannel::LoudnessChannel(int rate, int bufferSize, const char* /*name*/)
    : sampleRate(rate), maxBufferSize(std::max(bufferSize, 0)), blockSize(static_cast<int>(rate * 0.4)),
      hopSize(blockSize / 4), shortTermSize(static_cast<int>(rate * 3.0)), scratch(std::max(bufferSize, 1)),
      shelf(makeStage(shelfCoefficients(rate))), highPass(makeStage(highPassCoefficients(rate))),
      shelfAtRest(shelf), highPassAtRest(highPass), histogram(kAbsoluteGate, 0.0f)
{
}

void LoudnessChannel::process(const float* samples, int numSamples) noexcept
{
    numSamples = std::min(numSamples, maxBufferSize);
    if (numSamples <= 0 || samples == nullptr)
        return;
    float* x = scratch.data();
    copyFinite(x, samples, numSamples);
    // Kept for going back: even finite samples can overflow in the filters when they are very
    // large.
    const Biquad shelfBefore = shelf;
    const Biquad highPassBefore = highPass;
    shelf.process(x, x, numSamples);
    highPass.process(x, x, numSamples);
    // Once a recursive stage overflows, every later output is infinite or NaN, the last one too.
    if (!std::isfinite(x[numSamples - 1]))
    {
        // The block then counts as silence. Running zeros through the restored filters lets them
        // decay over the block's length, and the hops keep their timing.
        shelf = shelfBefore;
        highPass = highPassBefore;
        std::memset(x, 0, sizeof(float) * static_cast<std::size_t>(numSamples));
        shelf.process(x, x, numSamples);
        highPass.process(x, x, numSamples);
    }

    const float weightSquared = weight * weight;
    int i = 0;
    // With a hop of 4800 of which 4700 are filled, a block of 512 is summed in runs of 100 and
    // 412.
    while (i < numSamples)
    {
        // Squares up to the end of the block or of the current hop.
        const int run = hopSize > hopCount ? std::min(numSamples - i, hopSize - hopCount) : numSamples - i;
        float sum = hopSum;
        for (int k = 0; k < run; ++k)
            sum += x[i + k] * x[i + k];
        hopSum = sum;
        hopCount += run;
        i += run;
        if (hopCount != hopSize)
            continue;

        hopSums[static_cast<std::size_t>(hopIndex)] = hopSum;
        hopCount = 0;
        hopSum = 0.0f;
        ++hopsCompleted;
        float last4 = 0.0f;
        // Goes back over the newest four hops; adding kNumHops keeps the index from turning
        // negative.
        for (int h = 0; h < 4; ++h)
            last4 += hopSums[static_cast<std::size_t>((hopIndex - h + kNumHops) % kNumHops)];
        // A filtered signal of constant square 0.01 gives 48 per hop of 4800, so 192 / 19200 =
        // 0.01 at weight 1. After the first hop it reads 0.0025, as the empty hops count as
        // silence.
        const float momentary = last4 * weightSquared / static_cast<float>(blockSize);
        momentaryMeanSquare.store(momentary);
        hopIndex = (hopIndex + 1) % kNumHops;

        histogram.addBlock(momentary); // its lower edge is the absolute gate

        float all = 0.0f;
        for (float s : hopSums)
            all += s;
        // Divides by the full 3 s from the start, so the value climbs until the ring is filled.
        shortTermMeanSquare.store(weightSquared / static_cast<float>(shortTermSize) * all);
    }
}

// Rewrites the filters and hop sums that process() works on, so it must not run at the same time.
// The weight is kept.
void LoudnessChannel::restart() noexcept
{
    shelf = shelfAtRest;
    highPass = highPassAtRest;
    hopSums.fill(0.0f);
    hopSum = 0.0f;
    hopCount = 0;
    hopIndex = 0;
    hopsCompleted = 0;
    clearReadings();
}

// Leaves the filters and hop sums alone, which is why AmbiMeterImpl::reset() can use it apart from
// the audio thread.
void LoudnessChannel::clearReadings() noexcept
{
    momentaryMeanSquare.store(0.0f);
    shortTermMeanSquare.store(0.0f);
    histogram.clear();
}

float LoudnessChannel::getMomentaryLoudness() const noexcept
{
    return LoudnessHistogram::loudnessOf(getMomentaryMeanSquare());
}

float LoudnessChannel::getShortTermLoudness() const noexcept
{
    return LoudnessHistogram::loudnessOf(getShortTermMeanSquare());
}

float LoudnessChannel::getAbsoluteGatedMeanSquare() const noexcept
{
    // Index 0 is the histogram's lower edge, the absolute gate.
    return histogram.weightedMeanSquare(0);
}

float LoudnessChannel::getRelativeGatedMeanSquare(float meanSquare) const noexcept
{
    // The relative gate lies 10 below the given loudness: for -20, blocks from about -30 upwards
    // count.
    return histogram.weightedMeanSquare(histogram.indexOf(LoudnessHistogram::loudnessOf(meanSquare) - 10.0f));
}

float LoudnessChannel::getIntegratedLoudness() const noexcept
{
    return histogram.gatedLoudness();
}

float LoudnessChannel::getIntegratedLoudness(float meanSquare) const noexcept
{
    return LoudnessHistogram::loudnessOf(getRelativeGatedMeanSquare(meanSquare));
}

} // namespace QLN
