#include "metering/LoudnessHistogram.h"

#include <cmath>
#include <stdexcept>

namespace QLN
{

LoudnessHistogram::LoudnessHistogram(float minimum, float maximum)
    : minLoudness(minimum), maxLoudness(maximum),
      range(static_cast<double>(maximum) - static_cast<double>(minimum))
{
    if (maxLoudness < minLoudness)
        throw std::invalid_argument("invalid range");
    const float step = static_cast<float>(range / kNumBins);
    float centre = static_cast<float>(minLoudness + range / kNumBins * 0.5);
    for (int i = 0; i < kNumBins; ++i)
    {
        binLoudness[static_cast<std::size_t>(i)] = centre;
        binMeanSquare[static_cast<std::size_t>(i)] =
            static_cast<float>(std::pow(10.0, (static_cast<double>(centre) + 0.691) / 10.0));
        centre += step;
    }
    clear();
}

int LoudnessHistogram::indexOf(float loudness) const noexcept
{
    const double position = (static_cast<double>(loudness) - minLoudness) * kNumBins / range;
    if (!(position > 0.0)) // also NaN, and an empty range
        return 0;
    if (position >= kNumBins - 1)
        return kNumBins - 1;
    return static_cast<int>(position);
}

float LoudnessHistogram::weightedMeanSquare(int firstBin) const noexcept
{
    double weighted = 0.0;
    std::uint64_t total = 0;
    for (int i = firstBin < 0 ? 0 : firstBin; i < kNumBins; ++i)
    {
        const std::uint64_t n = counts[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (n == 0)
            continue;
        weighted += static_cast<double>(n) * binMeanSquare[static_cast<std::size_t>(i)];
        total += n;
    }
    return total == 0 ? 0.0f : static_cast<float>(weighted / static_cast<double>(total));
}

float LoudnessHistogram::loudnessOf(float meanSquare) noexcept
{
    return 10.0f * std::log10(meanSquare) - 0.691f;
}

void LoudnessHistogram::addBlock(float meanSquare) noexcept
{
    const float loudness = loudnessOf(meanSquare);
    if (loudness > minLoudness)
        increment(indexOf(loudness));
}

float LoudnessHistogram::gatedLoudness() const noexcept
{
    const float absoluteGated = weightedMeanSquare(0);
    return loudnessOf(
        weightedMeanSquare(indexOf(loudnessOf(absoluteGated) - 10.0f)));
}

void LoudnessHistogram::clear() noexcept
{
    for (auto& count : counts)
        count.store(0);
}

} // namespace QLN
