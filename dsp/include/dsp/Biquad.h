#pragma once

namespace QLN
{

/** One channel's second-order recursive section in direct form I:
    y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2 (a0 is stored but the processing assumes 1).

    The coefficients come from one of eight cookbook designs chosen by type, or are given directly.
    Any set whose poles are not both strictly inside the unit circle is refused and leaves the
    previous coefficients in place. Until a design or a coefficient set succeeds the section outputs
    zeros. */
class Biquad
{
  public:
    /** Design numbers accepted by setType. */
    enum Type : int
    {
        Lowpass = 0,
        Highpass = 1,
        Bandpass = 2, ///< constant 0 dB peak
        LowShelf = 3,
        HighShelf = 4,
        Peaking = 5,
        Notch = 6,
        Allpass = 7,
    };

    /** Zero state and coefficients (a0 = 1), then setType(sampleRate, type). */
    Biquad(float sampleRate, int type) noexcept;

    /** Zero state, no design, sample rate 0, then setCoefficients with the six values. */
    Biquad(float a0, float a1, float a2, float b0, float b1, float b2) noexcept;

    /** Stores the rate, selects the design of the type (none outside 0..7), resets the
        coefficients to a0 = 1 and all others 0 and clears the state. Always true. */
    bool setType(float sampleRate, int type) noexcept;

    /** Runs the selected design (frequency in Hz, gain in dB; only the shelves and the peaking
        design read the gain). False, with the coefficients unchanged, when no design is selected
        or the result would be unstable. The state is kept. */
    bool design(float frequency, float q, float gainDb) noexcept;

    /** Stores the six values unless (a1, a2) puts a pole on or outside the unit circle (then false
        and nothing changes). The state is kept. */
    bool setCoefficients(float a0, float a1, float a2, float b0, float b1, float b2) noexcept;

    /** Filters numSamples samples from in to out; in may equal out. A state that is not finite at the end
        of the block (a NaN or an infinity went in) is cleared, so the next block starts from rest. */
    void process(const float* in, float* out, int numSamples) noexcept;

    float getA0() const noexcept { return a0; }
    float getA1() const noexcept { return a1; }
    float getA2() const noexcept { return a2; }
    float getB0() const noexcept { return b0; }
    float getB1() const noexcept { return b1; }
    float getB2() const noexcept { return b2; }

  private:
    /** True when both roots of z² + a1·z + a2 lie strictly inside the unit circle. */
    static bool polesInsideUnitCircle(float a1, float a2) noexcept;

    using DesignFunction = bool (Biquad::*)(float, float, float) noexcept;

    bool designLowpass(float frequency, float q, float gainDb) noexcept;
    bool designHighpass(float frequency, float q, float gainDb) noexcept;
    bool designBandpass(float frequency, float q, float gainDb) noexcept;
    bool designLowShelf(float frequency, float q, float gainDb) noexcept;
    bool designHighShelf(float frequency, float q, float gainDb) noexcept;
    bool designPeaking(float frequency, float q, float gainDb) noexcept;
    bool designNotch(float frequency, float q, float gainDb) noexcept;
    bool designAllpass(float frequency, float q, float gainDb) noexcept;

    /** Normalises by the divisor, checks the poles and stores on success. */
    bool store(float divisor, float na1, float na2, float nb0, float nb1, float nb2) noexcept;

    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float sampleRate = 0.0f;
    DesignFunction designFunction = nullptr;
};

} // namespace QLN
