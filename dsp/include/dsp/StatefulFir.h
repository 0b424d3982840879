#pragma once

#include <vector>

namespace QLN
{

/** A small FIR filter of numTaps taps whose coefficients are passed with every call. It keeps the last
    numTaps - 1 inputs between calls, so a stream delivered in blocks is filtered as one, starting from
    silence. Each output is the plain sum h[0] * x[k] + h[1] * x[k - 1] + ... in that order, with
    separately rounded products and sums, so the result does not depend on the path (SSE or AVX, chosen
    once at construction from the cached processor test) or on how the stream is cut into blocks. out
    may be the same array as in. No call allocates except the constructor. */
class StatefulFir
{
  public:
    /** numTaps of at least 1; a smaller count gives a filter whose output is silence. */
    explicit StatefulFir(int numTaps);

    /** out[k] = sum over m < numTaps of coefficients[m] * in[k - m], with the inputs before this block
        taken from the previous calls. out may equal in (not partly overlap it). Inputs that are not finite
        (NaN, infinities) spoil the outputs of this call only: the history is cleared after it. */
    void process(float* out, const float* in, int numSamples, const float* coefficients) noexcept;

    int numTaps() const noexcept { return order + 1; }

    /** True when the filter runs the AVX path. */
    bool usesAvx() const noexcept { return useAvx; }

  private:
    /** Inputs filtered per pass: longer calls are taken chunk by chunk. */
    static constexpr int kChunk = 256;

    void processSse(float* out, const float* in, int numSamples, const float* coefficients) noexcept;
    void processAvx(float* out, const float* in, int numSamples, const float* coefficients) noexcept;

    int order;   // numTaps - 1, the length of the history
    bool useAvx; // the AVX path runs
    // The history, the last order inputs oldest first, followed by room for one chunk of input: the
    // filter reads one contiguous run of the stream.
    std::vector<float> work;
};

} // namespace QLN
