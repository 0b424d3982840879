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

double LoudnessHistogram::blockMeanSquare(double gate) const noexcept
{
    // Blocks in lower bins lie below the gate's bin and so below the gate.
    const int gateBin = gate > 0.0 ? indexOf(static_cast<float>(10.0 * std::log10(gate) - 0.691)) : 0;
    double energy = 0.0;
    std::uint64_t total = 0;
    for (int i = gateBin; i < kNumBins; ++i)
    {
        const std::uint64_t n = counts[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (n == 0)
            continue;
        const double binEnergy = energies[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (i == gateBin && binEnergy < gate * static_cast<double>(n))
            continue;
        energy += binEnergy;
        total += n;
    }
    return total == 0 ? 0.0 : energy / static_cast<double>(total);
}

void LoudnessHistogram::addBlock(float meanSquare) noexcept
{
    if (!std::isfinite(meanSquare))
        return;
    const float loudness = loudnessOf(meanSquare);
    if (!(loudness > minLoudness))
        return;
    const auto bin = static_cast<std::size_t>(indexOf(loudness));
    // Only this thread adds, but a clear() from another one may come between reading the sum and writing
    // it back: the new sum goes in only if the old one is still there.
    auto& energy = energies[bin];
    double sum = energy.load(std::memory_order_relaxed);
    while (
        !energy.compare_exchange_weak(sum, sum + static_cast<double>(meanSquare), std::memory_order_relaxed))
    {
    }
    counts[bin].fetch_add(1);
}

float LoudnessHistogram::gatedLoudness() const noexcept
{
    // The relative gate lies 10 LU below the mean of all counted blocks: a tenth of its mean square.
    const double gated = blockMeanSquare(blockMeanSquare(0.0) * 0.1);
    return static_cast<float>(10.0 * std::log10(gated) - 0.691);
}

void LoudnessHistogram::clear() noexcept
{
    for (auto& count : counts)
        count.store(0);
    for (auto& energy : energies)
        energy.store(0.0);
}

} // namespace QLN
