#pragma once

#include <vector>

namespace QLN
{

/** A small FIR filter of numTaps taps whose coefficients are passed with every call. It keeps the last
    numTaps - 1 inputs between calls, so a stream delivered in blocks is filtered as one, starting from
    silence. Each output is the plain sum h[0] * x[k] + h[1] * x[k - 1] + ... in that order, and out may
    be the same array as in. */
class StatefulFir
{
  public:
    /** numTaps of at least 1; a smaller count gives a filter whose output is silence. */
    explicit StatefulFir(int numTaps);

    /** out[k] = sum over m < numTaps of coefficients[m] * in[k - m], with the inputs before this block
        taken from the previous calls. out may equal in (not partly overlap it). */
    void process(float* out, const float* in, int numSamples, const float* coefficients) noexcept;

    int numTaps() const noexcept { return order + 1; }

  private:
    int order;                  // numTaps - 1, the length of the history
    std::vector<float> history; // the last order inputs, newest first
    std::vector<float> work;    // the history of the previous call while a block is computed
};

} // namespace QLN
