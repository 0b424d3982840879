#pragma once

namespace QLN
{

/** A one-pole, one-zero section H(z) = (p3 + p4·z⁻¹) / (1 + p2·z⁻¹) whose coefficients glide
    linearly to new targets. p1 is carried and glided like the others but does not enter the
    processing.

    Gliding advances one step per sample for the first (n mod 4) samples of a block and one step per
    group of four samples after that. A glide of length L moves from the old targets to the new ones
    in L steps; the new targets are picked up at the first update after setTargets. The very first
    update (at the first process call) takes its targets at once, without a glide: a section starts on
    its coefficients, not on the zeros it is built with. In adaptive mode a change of p3 larger than the
    threshold glides over the long length, any other change over the short one.

    The state is kept away from subnormal numbers with tiny pseudo-random offsets; a state that became
    NaN is reset to 0 at once, and one left infinite at the end of a block too, so that a sample that is
    not a number never reaches the next block. */
class InterpolatedFirstOrder
{
  public:
    /** Fixed glide of length − 1 steps (at least 1). */
    explicit InterpolatedFirstOrder(int length) noexcept;

    /** Adaptive glide: shortSamples − 1 or longSamples − 1 steps (each at least 1). */
    InterpolatedFirstOrder(int shortSamples, int longSamples, float threshold) noexcept;

    /** New targets, taken up at the next update. */
    void setTargets(float p1, float p2, float p3, float p4) noexcept;

    /** Filters in place with gliding coefficients. */
    void process(float* buffer, int numSamples) noexcept;

    /** Filters in place with the current coefficients; no step, no update. */
    void processFixed(float* buffer, int numSamples) noexcept;

    /** A section and the buffer it filters in place. */
    struct Lane
    {
        InterpolatedFirstOrder* section;
        float* buffer;
    };

    /** process() on each lane in turn, done in one pass over the samples: the lanes' recursions run side
        by side, a group of samples at a time in the order given, so a buffer named by two lanes is
        filtered by the earlier one first. The results are exactly those of the calls in turn. N is 2
        or 4. */
    template <int N> static void processTogether(const Lane (&lanes)[N], int numSamples) noexcept;

  private:
    struct Parameter
    {
        float start = 0.0f;
        float target = 0.0f;
        float pending = 0.0f;
        float current = 0.0f;
        float step = 0.0f;
    };

    /** Offsets of one call, from its draw u of the anti-denormal generator. */
    struct Offsets
    {
        explicit Offsets(float u) noexcept;
        float head[3];
        float pair;
        float odd;
        float even;
    };

    void update() noexcept;
    void advance() noexcept;
    void prepareGlide() noexcept;
    template <bool glide> void headSample(float* x, float offset) noexcept;
    template <bool glide> void group(float* x, const Offsets& offsets, float& state) noexcept;
    void clearInfiniteState() noexcept;
    template <bool glide, int N>
    static void filter(InterpolatedFirstOrder* const (&sections)[N], float* const (&buffers)[N],
                       const Offsets (&offsets)[N], int numSamples) noexcept;

    Parameter p1, p2, p3, p4;
    float invLength = 1.0f;
    float threshold = 0.0f;
    float s = 0.0f;
    int length = 1;
    int shortLength = 1;
    int longLength = 1;
    int countdown = -1;
    bool adaptive = false;
    bool first = true;
};

} // namespace QLN
