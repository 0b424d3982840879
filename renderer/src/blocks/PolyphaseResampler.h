#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QLN
{

/** A band-limited resampler for one voice: a Kaiser-windowed sinc read from a fixed table of 64 phases per
    input sample, interpolated linearly between neighbouring phases. At rates up to 1 (as many or fewer
    input frames than output frames) the filter has 32 taps and its cut-off is half the input rate: flat
    within 0.05 dB from 0 to 0.44 of the input rate, at least 70 dB down from 0.57 of it (Kaiser beta 7).
    When it reads more input frames than it writes (rate above 1, up to 4), the cut-off follows half the
    output rate: a table whose scale is the next step at or below 1 / rate (32 steps per octave, so the
    edges sit at most 2.2 % lower) with proportionally more taps (48 at rate 1.37, 128 at rate 4; tap
    counts are whole multiples of 8, the outermost taps zero where the window is shorter). Beyond rate 4
    it keeps the rate-4 filter. Every phase row sums to 1, so a constant input comes out unchanged. At rate
    1 and phase 0 the filter is a unit impulse: the output is the input, sample for sample.

    Output frame k of a stream sits at input position k x rate, with no delay: the frames before the
    stream's start count as silence and the filter reads ahead of the position. The position moves in
    steps of the rate rounded to 2^-32 frames (a drift below 10^-9 of the rate). Input comes through a
    fetch function, interleaved, and is taken only as far as the output needs it. Samples that are not
    finite enter the filter as silence.

    Output frames are computed four at a time, each with its own phase, in the processor's widest kernels
    (256-bit with fused multiply-add, else 128-bit); each frame's sum is formed in the same order however
    the frames are grouped, so the output does not depend on how it is read.

    Everything is allocated by the constructor; read() and reset() neither allocate nor lock. The tables
    are made once per process (by the first resampler) and shared by every voice. */
class PolyphaseResampler
{
  public:
    /** Sets *data to the next interleaved input and returns its frames; 0 ends the input; below 0: no
        input now (the output stops there and the stream goes on at the next read). The array stays valid
        until the next call. */
    using Fetch = long (*)(void* context, const float** data);

    static constexpr int kMaxTaps = 128;

    /** A channel count below 1 leaves the resampler invalid. */
    explicit PolyphaseResampler(int channels);
    ~PolyphaseResampler();

    PolyphaseResampler(const PolyphaseResampler&) = delete;
    PolyphaseResampler& operator=(const PolyphaseResampler&) = delete;

    bool isValid() const noexcept { return history != nullptr; }

    /** Writes up to frames interleaved frames to out, moving rate input frames per output frame, and
        returns how many were written (none for a rate outside [1/256, 256]; fewer once the input has ended
       and its last frame has been passed, or when the fetch has no input now). After an end the next read
       starts a new stream. */
    long read(double rate, float* out, long frames, Fetch fetch, void* context) noexcept;

    /** Forgets the rest of the fetch's last array (for a caller whose array is about to go). */
    void dropPendingInput() noexcept
    {
        pending = nullptr;
        pendingFrames = 0;
    }

    /** Back to the start of a stream: silence before it, no pending input. */
    void reset() noexcept;

    /** Keeps to the 128-bit kernels (for tests on machines that have AVX2). */
    void forceNarrow() noexcept;

  private:
    struct Table;
    struct Tables;

    /** Makes the input held reach past position + ahead: true when it does (padding with silence after an
        end), false when the fetch has no input now. */
    bool fillTo(long ahead, Fetch fetch, void* context) noexcept;
    void compact() noexcept;
    /** Output frames from position on while position stays below limit (at most frames of them); returns
        how many. */
    long render(const Table& t, std::uint64_t step, long limit, float* out, long frames) noexcept;
    const Table& tableFor(double rate) noexcept;

    static constexpr long kHistoryFrames = kMaxTaps / 2;
    static constexpr long kBufferFrames = 1024;
    static constexpr int kFractionBits = 32;
    static constexpr std::uint64_t kOne = std::uint64_t{1} << kFractionBits;

    int channels;
    const Tables* tables = nullptr;
    std::unique_ptr<float[]> history; // channels planes of kBufferFrames
    /** A run of output frames of one plane, or of two (the processor's widest kernels). */
    using Apply = void (*)(const float* const* rows, const float* f, const long* first, int count,
                           const float* plane, long planeStride, int taps, float* out,
                           std::size_t stride) noexcept;
    Apply applyOne = nullptr;
    Apply applyTwo = nullptr;
    long position = 0;          // index of the input frame at or before the output position
    std::uint64_t fraction = 0; // past it, in units of 2^-32 frames: below kOne
    long bufferEnd = 0;         // input frames held
    long endIndex = 0;          // where the input ended, once it has
    bool inputEnded = false;
    const float* pending = nullptr; // the rest of the fetch's last array
    long pendingFrames = 0;
    double tableRate = -1.0;
    const Table* table = nullptr;
};

} // namespace QLN
