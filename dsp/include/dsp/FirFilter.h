#pragma once

#include <cstddef>
#include <memory>

namespace QLN
{

/** Direct-form FIR filter for one channel: convolves a continuous stream, delivered in blocks of any
    length, with a fixed impulse response of at least 8 taps. The last numTaps inputs are kept between
    blocks, so the output equals one long convolution over the concatenated blocks (the samples before
    the first block count as zero).

    Two block paths exist, 128-bit SSE and 256-bit AVX; the filter picks one at construction from the
    cached processor test. Every output sums its products in ascending coefficient order with
    separately rounded multiplications and additions, so both paths, and every partition of the stream
    into blocks, give bit-identical results.

    in and out of process() must be distinct arrays. No call allocates except the constructors. */
class FirFilter
{
  public:
    /** A pass-through filter (h[0] = 1) of numTaps taps. Fewer than 8 taps are padded to 8 with zero
        taps (the same response). */
    explicit FirFilter(std::size_t numTaps);

    /** A filter with the response impulseResponse[0 .. numTaps-1]. Fewer than 8 taps are padded to 8
        with zero taps (the same response). */
    FirFilter(const float* impulseResponse, std::size_t numTaps);

    FirFilter(FirFilter&&) noexcept = default;
    FirFilter& operator=(FirFilter&&) noexcept = default;
    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;
    ~FirFilter() = default;

    /** Filters one block of numSamples samples from in to out (distinct arrays). Inputs that are not
        finite (NaN, infinities) spoil the outputs of this block only: the history is cleared after it. */
    void process(const float* in, float* out, std::size_t numSamples) noexcept;

    /** The path for blocks of fewer than 8 samples (both block paths call it for blocks shorter than
        their lane width). Longer blocks are handed to the block path. */
    void processShort(const float* in, float* out, std::size_t numSamples) noexcept;

    /** Back to pass-through (h[0] = 1) with a cleared history. */
    void reset() noexcept;

    /** Clears coefficients and history, then loads the response as the constructor does. At most
        numTaps() samples are loaded: a longer response is cut. */
    void setImpulseResponse(const float* impulseResponse, std::size_t numSamples) noexcept;

    /** Overwrites the first numSamples taps of the response and keeps the other taps and the history
        (a change of response while the stream runs). At most numTaps() samples are loaded. */
    void loadCoefficients(const float* impulseResponse, std::size_t numSamples) noexcept;

    std::size_t numTaps() const noexcept { return numTaps_; }

    /** True when the filter runs the AVX block path. */
    bool usesAvx() const noexcept { return useAvx; }

  private:
    using FloatArray = std::unique_ptr<float[], void (*)(float*)>;

    void processGeneric(const float* in, float* out, std::size_t numSamples) noexcept;
    void processAvx(const float* in, float* out, std::size_t numSamples) noexcept;
    void clear() noexcept;
    /** Clears the history when the block of numSamples outputs out ends on a value that is not finite. */
    void recoverHistory(const float* out, std::size_t numSamples) noexcept;

    bool useAvx = false;
    std::size_t numTaps_ = 0;
    FloatArray coefficients; // the response time-reversed: coefficients[N - 1 - k] = h[k]
    FloatArray history;      // 2N: the last N inputs, oldest first, then a copy of the block's start
};

} // namespace QLN
