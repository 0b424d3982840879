#include "dsp/StatefulFir.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

namespace QLN
{
namespace
{

constexpr int kBlock = 16; // outputs per vector block: four vectors of four lanes

} // namespace

StatefulFir::StatefulFir(int numTaps)
    : order(std::max(numTaps, 0) - 1), history(static_cast<std::size_t>(std::max(order, 0)), 0.0f),
      work(history.size(), 0.0f)
{
}

void StatefulFir::process(float* out, const float* in, int numSamples, const float* coefficients) noexcept
{
    if (numSamples <= 0)
        return;
    if (order < 0)
    {
        std::fill(out, out + numSamples, 0.0f);
        return;
    }
    const int numTaps = order + 1;
    const float* h = coefficients;

    // The new history is taken before any output is written, since out may be in.
    if (order > 0)
    {
        std::memcpy(work.data(), history.data(), sizeof(float) * static_cast<std::size_t>(order));
        for (int i = 0; i < order; ++i)
        {
            const int k = numSamples - 1 - i;
            history[i] = k >= 0 ? in[k] : work[i - numSamples];
        }
    }
    const float* previous = work.data(); // previous[t] is the input t + 1 samples before this block

    // From the last output backwards: output k reads inputs at k and below only, and every output
    // above k has been written already, so in-place filtering never reads a result.
    int end = numSamples;
    for (; end - kBlock >= order; end -= kBlock)
    {
        const int first = end - kBlock;
        const float* x = in + first;
        __m128 acc[4];
        const __m128 h0 = _mm_set1_ps(h[0]);
        for (int g = 0; g < 4; ++g)
            acc[g] = _mm_mul_ps(h0, _mm_loadu_ps(x + 4 * g));
        for (int m = 1; m < numTaps; ++m)
        {
            const __m128 hm = _mm_set1_ps(h[m]);
            for (int g = 0; g < 4; ++g)
                acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(hm, _mm_loadu_ps(x + 4 * g - m)));
        }
        for (int g = 0; g < 4; ++g)
            _mm_storeu_ps(out + first + 4 * g, acc[g]);
    }
    for (int k = end - 1; k >= 0; --k)
    {
        float acc = h[0] * in[k];
        for (int m = 1; m < numTaps; ++m)
        {
            const int t = k - m;
            acc = acc + h[m] * (t >= 0 ? in[t] : previous[-t - 1]);
        }
        out[k] = acc;
    }
}

} // namespace QLN
