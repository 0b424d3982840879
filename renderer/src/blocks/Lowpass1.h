#pragma once

namespace QLN
{

/** One-pole lowpass in zero-delay-feedback form. Its cutoff is the constructor's at amount 0 and opens
    towards the top of the band as amount approaches 1; within each block the filter coefficient glides
    linearly to the value of the block's amount. */
class Lowpass1
{
  public:
    /** Throws SampleRateException when sampleRate <= 0. The normalised cutoff is kept inside
        [5e-5, 0.495]. */
    Lowpass1(float sampleRate, float cutoff);

    /** Filters n samples in place. amount >= 1 (or NaN) leaves the buffer and the coefficient alone.
        rampScale is normally 1 / n, so that the coefficient reaches its target on the last sample. */
    void process(float* buffer, int n, float rampScale, float amount) noexcept;

    /** The largest group processGroup() runs side by side. */
    static constexpr int kGroupSize = 4;

    /** process() of `count` filters at once, filters[l] on buffers[l] with amounts[l], all with the same n
        and rampScale. Each filter gets exactly what its own process() call would give; the recursions of
        the filters run interleaved, so that the processor overlaps them instead of waiting for each
        sample of one filter in turn. Groups larger than kGroupSize are taken in parts. */
    static void processGroup(Lowpass1* const* filters, float* const* buffers, const float* amounts, int count,
                             int n, float rampScale) noexcept;

  private:
    /** One filter's part of a block: the coefficient's start and step and the two noise values. */
    struct Lane
    {
        Lowpass1* filter;
        float* buffer;
        float step;
        float noiseEven;
        float noiseOdd;
    };

    /** Prepares a block at this amount; false (nothing to do) when amount >= 1 or NaN. */
    bool prepare(float amount, float rampScale, Lane& lane) noexcept;

    template <int L> static void run(const Lane* lanes, int n) noexcept;

    float state = 0.0f;
    float coefficient = 0.0f; // square root of the current zero-delay-feedback gain
    float base = 0.0f;        // sqrt(2 * normalised cutoff)
    float logRatio = 0.0f;
    int noiseIndex = 0;
    float noise[16] = {};
};

} // namespace QLN
