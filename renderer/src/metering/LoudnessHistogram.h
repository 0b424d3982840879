#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace QLN
{

/** Counts of 400 ms block loudness values in 1000 equal bins between two edges (in LUFS). Each bin stands
    for the loudness of its centre and the mean square that loudness corresponds to. The counts are atomic:
    one thread adds, any thread reads or clears them. */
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

    void increment(int bin) noexcept { counts[static_cast<std::size_t>(bin)].fetch_add(1); }
    std::uint64_t getCount(int bin) const noexcept { return counts[static_cast<std::size_t>(bin)].load(); }

    /** Centre of a bin in LUFS and the mean square it stands for. */
    float getBinLoudness(int bin) const noexcept { return binLoudness[static_cast<std::size_t>(bin)]; }
    float getBinMeanSquare(int bin) const noexcept { return binMeanSquare[static_cast<std::size_t>(bin)]; }

    /** sum(count x bin mean square) / sum(count) over the bins firstBin to 999; 0 when they are empty. */
    float weightedMeanSquare(int firstBin) const noexcept;

    /** Counts one 400 ms block of this mean square when its loudness, 10 log10(meanSquare) - 0.691, is
        above the absolute gate (the lower edge). */
    void addBlock(float meanSquare) noexcept;

    /** Gated loudness of the counted blocks: the mean square of the blocks at or above the bin 10 LU below
        the loudness of all counted blocks' mean square, as loudness; minus infinity when nothing is
        counted. */
    float gatedLoudness() const noexcept;

    /** Sets every count to 0. */
    void clear() noexcept;

    float getMinLoudness() const noexcept { return minLoudness; }
    float getMaxLoudness() const noexcept { return maxLoudness; }

  private:
    float minLoudness;
    float maxLoudness;
    double range;
    std::array<std::atomic<std::uint64_t>, kNumBins> counts;
    std::array<float, kNumBins> binLoudness;
    std::array<float, kNumBins> binMeanSquare;
};

} // namespace QLN
