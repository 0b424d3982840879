#pragma once

#include "platform/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct SRC_STATE_tag;

namespace QLN
{

class PolyphaseResampler;

/** One converter for interleaved float audio of a fixed channel count: libsamplerate's, or (quality
    kPolyphaseSinc) our own band-limited resampler for per-voice use.

    Push mode (no input callback): process() converts the blocks the caller hands in. Pull mode (with an
    input callback): readFromCallback() asks the callback for input whenever the converter needs more.
    The ratio (output rate / input rate) may be changed from another thread at any time; it takes effect
    at the next call. Every other call belongs to one thread at a time.

    All sample counts are counts over all channels (frames x channels); counts that are not a multiple of
    the channel count are rounded down to whole frames. A converter whose creation failed (isValid()
    false) returns 0 from every conversion call. Nothing throws.

    An input sample that is not a finite number (NaN, plus or minus infinity) is converted as silence, so
    that it never stays in the converter's filter history. */
class OMBRA_EXPORT SampleRateConverter
{
  public:
    /** Pull-mode source: sets *data to the next interleaved input and returns how many frames it holds
        (0 at the end of the input). The array must stay valid until the next call. */
    using InputCallback = std::function<long(float** data)>;

    /** The band-limited resampler made for one voice each (a fixed table of 32-tap Kaiser-windowed sinc
        phases, cut-off scaled when the output rate is the lower one): flat within 0.05 dB up to 0.44 of the
        lower of the two rates, at least 70 dB down from 0.57 of it, at a fraction of the fastest sinc's
        cost. Its ratio must lie in [1/256, 256]; below 1/4 it keeps the filter of ratio 1/4. In pull mode,
        at a ratio of 1 from the stream's start, the output is the input sample for sample. */
    static constexpr int kPolyphaseSinc = 3;

    /** quality 0: libsamplerate's fastest sinc, 1: its linear interpolation, kPolyphaseSinc: the
        band-limited per-voice resampler, any other value: libsamplerate's best sinc. A callback makes a
        pull-mode converter. A channel count below 1 leaves the converter invalid. */
    SampleRateConverter(int channels, float inputRate, float outputRate, int quality,
                        InputCallback inputCallback = {});

    /** The same with both rates 1 (ratio 1). */
    SampleRateConverter(int channels, int quality, InputCallback inputCallback = {});

    ~SampleRateConverter();

    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    /** Push mode: converts inSamples samples of in into at most outSamples samples of out and returns
        how many were written. At a ratio of exactly 1 the input is copied unfiltered (no latency):
        min(inSamples, outSamples) samples. 0 for an invalid or a pull-mode converter, or when
        libsamplerate reports an error. Input that the output has no room for is dropped. */
    std::uint64_t process(const float* in, std::uint64_t inSamples, float* out, std::uint64_t outSamples,
                          bool endOfInput) noexcept;

    /** Pull mode: writes up to samples samples to out, reading input through the callback; returns how
        many were written. 0 for an invalid or a push-mode converter. A callback that returns no frames ends
        the input; a later read starts a new stream, so input that comes again after an end (a source that
        was sought or looped) is converted rather than ignored. */
    std::uint64_t readFromCallback(float* out, std::uint64_t samples) noexcept;

    void setRatio(double newRatio) noexcept { ratio.store(newRatio); }
    double getRatio() const noexcept { return ratio.load(); }
    int getChannels() const noexcept { return channels; }
    float getInputRate() const noexcept { return inputRate; }
    float getOutputRate() const noexcept { return outputRate; }
    int getQuality() const noexcept { return quality; }

    /** True when the converter exists. */
    bool isValid() const noexcept { return state != nullptr || polyphase != nullptr; }

    /** Clears the converter's history (for a seek). */
    void reset() noexcept;

    /** n / ratio frames, truncated (saturated to the unsigned 64-bit range, 0 for a NaN result). */
    std::uint64_t inputFramesFor(std::uint64_t n) const noexcept;

    /** n x ratio frames, truncated (saturated like inputFramesFor). */
    std::uint64_t outputFramesFor(std::uint64_t n) const noexcept;

  private:
    /** Input with samples that are not finite goes to libsamplerate through finiteInput, this many frames
        at a time. */
    static constexpr long kFiniteChunkFrames = 256;

    static long callbackTrampoline(void* data, float** input);
    static long polyphaseFetch(void* data, const float** input);

    /** process() for an input that holds samples that are not finite: chunk by chunk through finiteInput. */
    std::uint64_t processFinite(const float* in, long inFrames, float* out, long outFrames, bool endOfInput,
                                double currentRatio) noexcept;

    SRC_STATE_tag* state = nullptr;
    std::unique_ptr<PolyphaseResampler> polyphase;
    const float* pushInput = nullptr; // push mode of the polyphase resampler: the call's input, until taken
    long pushFrames = 0;
    bool pushEnds = false;
    std::unique_ptr<float[]> finiteInput; // kFiniteChunkFrames frames
    const float* pendingInput = nullptr;  // pull mode: the rest of a callback's input with such samples
    long pendingFrames = 0;
    bool inputEnded = false; // pull mode: the callback ended the input during an earlier read
    int channels;
    float inputRate;
    float outputRate;
    std::atomic<double> ratio;
    int quality;
    InputCallback inputCallback;
};

} // namespace QLN
