#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace QLN
{

/** Counts of 400 ms block loudness values in 1000 equal bins between two edges (in LUFS). Each bin stands
    for the loudness of its centre and the mean square that loudness corresponds to, and also keeps the sum
    of the mean squares of its blocks, so that the gated loudness is the exact mean of the blocks it keeps:
    not limited to the bin centres, and right above the upper edge too (louder blocks all go into the top
    bin with their own mean squares). The counts and sums are atomic: one thread adds, any thread reads or
    clears them. */
class LoudnessHistogram
{
  public:
    static constexpr int kNumBins = 1000;

    /** The loudness of a K-weighted mean square in LUFS: 10 log10(meanSquare) - 0.691. */
    static float loudnessOf(float meanSquare) noexcept;

    /** Throws std::invalid_argument ("invalid range") when maxLoudness is below minLoudness. */
    LoudnessHistogram(float minLoudness, float maxLoudness);

    /** The bin of a loudness: (loudness - min) x 1000 / range, limited to [0, 999] and truncated. Minus
        infinity (and NaN) give bin 0. */
    int indexOf(float loudness) const noexcept;

    std::uint64_t getCount(int bin) const noexcept { return counts[static_cast<std::size_t>(bin)].load(); }

    /** Sum of the mean squares of the blocks counted in a bin. */
    double getEnergy(int bin) const noexcept { return energies[static_cast<std::size_t>(bin)].load(); }

    /** Centre of a bin in LUFS and the mean square it stands for. */
    float getBinLoudness(int bin) const noexcept { return binLoudness[static_cast<std::size_t>(bin)]; }
    float getBinMeanSquare(int bin) const noexcept { return binMeanSquare[static_cast<std::size_t>(bin)]; }

    /** sum(count x bin mean square) / sum(count) over the bins firstBin to 999; 0 when they are empty. */
    float weightedMeanSquare(int firstBin) const noexcept;

    /** The mean of the counted blocks' own mean squares, over the blocks at or above a gate (a mean
        square; 0 takes every block): every bin above the gate's bin, and the gate's bin itself when the
        mean of its blocks reaches the gate. 0 when no block is left. */
    double blockMeanSquare(double gate) const noexcept;

    /** Counts one 400 ms block of this mean square when its loudness, 10 log10(meanSquare) - 0.691, is
        above the absolute gate (the lower edge). A mean square that is not finite is not counted. */
    void addBlock(float meanSquare) noexcept;

    /** Gated loudness of the counted blocks: the mean square of the blocks that reach a gate 10 LU below
        the mean square of all counted blocks (blockMeanSquare), as loudness; minus infinity when nothing
        is counted. */
    float gatedLoudness() const noexcept;

    /** Sets every count and sum to 0. */
    void clear() noexcept;

    float getMinLoudness() const noexcept { return minLoudness; }
    float getMaxLoudness() const noexcept { return maxLoudness; }

  private:
    float minLoudness;
    float maxLoudness;
    double range;
    std::array<std::atomic<std::uint64_t>, kNumBins> counts;
    std::array<std::atomic<double>, kNumBins> energies;
    std::array<float, kNumBins> binLoudness;
    std::array<float, kNumBins> binMeanSquare;
};

} // namespace QLN
