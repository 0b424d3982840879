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

  private:
    float state = 0.0f;
    float coefficient = 0.0f; // square root of the current zero-delay-feedback gain
    float base = 0.0f;        // sqrt(2 * normalised cutoff)
    float logRatio = 0.0f;
    int noiseIndex = 0;
    float noise[16] = {};
};

} // namespace QLN
