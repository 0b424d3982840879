/*
 * Converts interleaved float audio between sample rates with one of two engines, a
 * PolyphaseResampler or a libsamplerate state, chosen once in the constructor. An instance with an
 * input callback is read through readFromCallback, which pulls input by way of polyphaseFetch or
 * callbackTrampoline; one without is driven by process, which pushes the caller's array. Each of
 * these two entry points returns 0 in the other's mode. Both count samples over all channels and
 * divide them into whole frames for the engine. Input bound for libsamplerate is checked for
 * non-finite samples and, if it has some, goes through finiteInput in chunks, while
 * PolyphaseResampler filters such samples itself.
 */
#include "renderer/SampleRateConverter.h"

#include "blocks/PolyphaseResampler.h"

#include "dsp/DenormalGuard.h"
#include "dsp/VectorMath.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace QLN
{

namespace
{

// The numbers do not rise with quality: 1 is the linear converter, below the sinc converter of 0.
// A polyphase instance never gets here, as the constructor returns before asking.
int converterType(int quality) noexcept
{
    switch (quality)
    {
    case 0:
        return SRC_SINC_FASTEST;
    case 1:
        return SRC_LINEAR;
    default:
        return SRC_SINC_BEST_QUALITY;
    }
}

/** A non-negative frame count in double, truncated into the unsigned 64-bit range. */
std::uint64_t truncateCount(double frames) noexcept
{
    // The comparison is negated so that NaN fails it too: 0 frames at a ratio of 0 gives 0 x
    // infinity, which is NaN, and ends up as 0.
    if (!(frames > 0.0)) // also NaN
        return 0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values are
    // clamped before the cast.
    if (frames >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

/** allFinite over a count that may exceed an int. */
bool allFiniteSamples(const float* x, std::uint64_t n) noexcept
{
    // 2^30 fits an int. A count of 2^30 + 5 is checked as one whole piece and then the remaining
    // 5; exactly 2^30 goes straight to the last call.
    constexpr std::uint64_t kPiece = 1u << 30;
    for (; n > kPiece; n -= kPiece, x += kPiece)
        if (!allFinite(x, static_cast<int>(kPiece)))
            return false;
    return allFinite(x, static_cast<int>(n));
}

} // namespace

SampleRateConverter::SampleRateConverter(int numChannels, float inRate, float outRate, int converterQuality,
                                         InputCallback callback)
    : channels(numChannels), inputRate(inRate), outputRate(outRate),
      ratio(static_cast<double>(outRate / inRate)), quality(converterQuality),
      inputCallback(std::move(callback))
{
    if (channels < 1)
        return; // libsamplerate refuses it too; every count below divides by the channel count
    // Made here so that the noexcept processing calls need no allocation for it. It holds
    // kFiniteChunkFrames whole frames, which bounds each chunk in processFinite and
    // callbackTrampoline.
    finiteInput.reset(new (std::nothrow) float[static_cast<std::size_t>(kFiniteChunkFrames) *
                                               static_cast<std::size_t>(channels)]);
    if (!finiteInput)
        return; // invalid, as when libsamplerate cannot make its state
    if (quality == kPolyphaseSinc)
    {
        polyphase.reset(new (std::nothrow) PolyphaseResampler(channels));
        if (polyphase && !polyphase->isValid())
            polyphase.reset();
        return;
    }
    // libsamplerate keeps this as the callback's context, so the object must stay at its address
    // for as long as the state lives. A failed creation leaves state null.
    int error = 0;
    if (inputCallback)
        state = src_callback_new(&SampleRateConverter::callbackTrampoline, converterType(quality), channels,
                                 &error, this);
    else
        state = src_new(converterType(quality), channels, &error);
}

// Both rates are 1, so the ratio starts at exactly 1.
SampleRateConverter::SampleRateConverter(int numChannels, int converterQuality, InputCallback callback)
    : SampleRateConverter(numChannels, 1.0f, 1.0f, converterQuality, std::move(callback))
{
}

SampleRateConverter::~SampleRateConverter()
{
    if (state != nullptr)
        src_delete(state);
}

std::uint64_t SampleRateConverter::process(const float* in, std::uint64_t inSamples, float* out,
                                           std::uint64_t outSamples, bool endOfInput) noexcept
{
    const DenormalGuard flushDenormals;
    if (!isValid() || inputCallback)
        return 0;
    // Loaded once, so that the test for 1 and the conversion below use the same value even if the
    // ratio changes during the call.
    const double currentRatio = ratio.load();
    // Equal rates divide to exactly 1. The copy bypasses the engine, leaves its state as it was
    // and lets non-finite samples through.
    if (currentRatio == 1.0)
    {
        // Never more than the output holds.
        const std::uint64_t n = std::min(inSamples, outSamples);
        if (n > 0)
            std::memmove(out, in, n * sizeof(float));
        return n;
    }
    if (polyphase)
    {
        const std::uint64_t frameSize = static_cast<std::uint64_t>(channels);
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
        // These fields carry the arguments to polyphaseFetch, which read calls with this as its
        // context, so they must be set before it.
        pushInput = in;
        pushFrames = static_cast<long>(std::min(inSamples / frameSize, limit));
        pushEnds = endOfInput;
        // The resampler wants input frames per output frame, the inverse of the ratio: at ratio 2
        // the rate is 0.5.
        const long written = polyphase->read(1.0 / currentRatio, out,
                                             static_cast<long>(std::min(outSamples / frameSize, limit)),
                                             &SampleRateConverter::polyphaseFetch, this);
        // What the output had no room for is not kept: the caller's array is gone after this call.
        polyphase->dropPendingInput();
        pushInput = nullptr;
        pushFrames = 0;
        return static_cast<std::uint64_t>(written) * frameSize;
    }
    const auto frameCount = [this](std::uint64_t samples)
    {
        const std::uint64_t frames = samples / static_cast<std::uint64_t>(channels);
        return static_cast<long>(std::min<std::uint64_t>(frames, std::numeric_limits<long>::max()));
    };
    const long inFrames = frameCount(inSamples);
    const long outFrames = frameCount(outSamples);
    if (!allFiniteSamples(in, static_cast<std::uint64_t>(inFrames) * static_cast<std::uint64_t>(channels)))
        return processFinite(in, inFrames, out, outFrames, endOfInput, currentRatio);
    SRC_DATA data{};
    data.data_in = in;
    data.data_out = out;
    data.input_frames = inFrames;
    data.output_frames = outFrames;
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = currentRatio;
    if (src_process(state, &data) != 0)
        return 0;
    return static_cast<std::uint64_t>(data.output_frames_gen) * static_cast<std::uint64_t>(channels);
}

// Does the work of process for input with non-finite samples: each chunk is copied through
// copyFinite into finiteInput and converted from there, and the output is appended. An error in
// any chunk returns 0, even if earlier chunks wrote output.
std::uint64_t SampleRateConverter::processFinite(const float* in, long inFrames, float* out, long outFrames,
                                                 bool endOfInput, double currentRatio) noexcept
{
    const std::size_t frameSize = static_cast<std::size_t>(channels);
    long used = 0;
    long written = 0;
    while (used < inFrames && written < outFrames)
    {
        const long chunk = std::min(kFiniteChunkFrames, inFrames - used);
        copyFinite(finiteInput.get(), in + static_cast<std::size_t>(used) * frameSize,
                   static_cast<int>(static_cast<std::size_t>(chunk) * frameSize));
        SRC_DATA data{};
        data.data_in = finiteInput.get();
        data.data_out = out + static_cast<std::size_t>(written) * frameSize;
        data.input_frames = chunk;
        data.output_frames = outFrames - written;
        // Only the chunk that reaches the end of the input may carry the end flag; set earlier, it
        // would end the stream with input still to come.
        data.end_of_input = endOfInput && used + chunk == inFrames ? 1 : 0;
        data.src_ratio = currentRatio;
        if (src_process(state, &data) != 0)
            return 0;
        used += data.input_frames_used;
        written += data.output_frames_gen;
        if (data.input_frames_used < chunk)
            break; // the output is full
    }
    return static_cast<std::uint64_t>(written) * static_cast<std::uint64_t>(channels);
}

std::uint64_t SampleRateConverter::readFromCallback(float* out, std::uint64_t samples) noexcept
{
    const DenormalGuard flushDenormals;
    if (!isValid() || !inputCallback)
        return 0;
    // Rounded down to whole frames: 7 samples of 2 channels ask for 3 frames, and at most 6
    // samples are written.
    const std::uint64_t frames = std::min<std::uint64_t>(samples / static_cast<std::uint64_t>(channels),
                                                         std::numeric_limits<long>::max());
    // No check of inputEnded is needed on this path: PolyphaseResampler starts a new stream by
    // itself at the first read after an end.
    if (polyphase)
    {
        const long read = polyphase->read(1.0 / ratio.load(), out, static_cast<long>(frames),
                                          &SampleRateConverter::polyphaseFetch, this);
        return static_cast<std::uint64_t>(read) * static_cast<std::uint64_t>(channels);
    }
    // Once its input has ended, libsamplerate's state only drains what it holds and never takes input
    // again: a callback that gives frames once more would keep src_callback_read looping for good.
    if (inputEnded)
        reset();
    const long read = src_callback_read(state, ratio.load(), static_cast<long>(frames), out);
    if (read <= 0)
        return 0;
    return static_cast<std::uint64_t>(read) * static_cast<std::uint64_t>(channels);
}

// Starts a new stream in whichever engine exists and forgets the callback array still being handed
// on in chunks. The ratio is kept.
void SampleRateConverter::reset() noexcept
{
    if (state != nullptr)
        src_reset(state);
    if (polyphase)
        polyphase->reset();
    pendingInput = nullptr;
    pendingFrames = 0;
    inputEnded = false;
}

// Rounds down: at ratio 2, 5 output frames give 2 input frames, not 3.
std::uint64_t SampleRateConverter::inputFramesFor(std::uint64_t n) const noexcept
{
    return truncateCount(static_cast<double>(n) * (1.0 / ratio.load()));
}

std::uint64_t SampleRateConverter::outputFramesFor(std::uint64_t n) const noexcept
{
    return truncateCount(static_cast<double>(n) * ratio.load());
}

// Serves both modes under the Fetch contract: a positive count is input, 0 ends the stream and a
// negative count means none for now.
long SampleRateConverter::polyphaseFetch(void* data, const float** input)
{
    auto* self = static_cast<SampleRateConverter*>(data);
    if (self->inputCallback)
    {
        float* given = nullptr;
        const long frames = self->inputCallback(&given);
        *input = given;
        // A negative count from the callback becomes 0, so it ends the stream instead of pausing
        // it.
        return frames > 0 && given != nullptr ? frames : 0;
    }
    // Push mode: the call's input once, then its end or nothing more for now.
    if (self->pushFrames > 0)
    {
        *input = self->pushInput;
        const long frames = self->pushFrames;
        self->pushFrames = 0;
        return frames;
    }
    // After -1 the resampler stops but keeps its position and history, so the next process call
    // continues the stream. After 0 it pads with silence and writes the frames still due.
    return self->pushEnds ? 0 : -1;
}

// Hands libsamplerate the callback's own array when all of it is finite. Otherwise the array is
// kept as pending and handed on in cleaned chunks over several calls, and the callback is not
// asked again until pendingFrames is back to 0.
long SampleRateConverter::callbackTrampoline(void* data, float** input)
{
    auto* self = static_cast<SampleRateConverter*>(data);
    if (self->pendingFrames == 0)
    {
        float* given = nullptr;
        const long frames = self->inputCallback(&given);
        *input = given;
        // Remembered for readFromCallback, which resets the state before its next read.
        if (frames <= 0)
            self->inputEnded = true;
        if (frames <= 0 || given == nullptr ||
            allFiniteSamples(given,
                             static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(self->channels)))
            return frames;
        // The callback's array stays valid until its next call, which waits until the whole of it has
        // been handed on.
        self->pendingInput = given;
        self->pendingFrames = frames;
    }
    const std::size_t frameSize = static_cast<std::size_t>(self->channels);
    const long chunk = std::min(kFiniteChunkFrames, self->pendingFrames);
    copyFinite(self->finiteInput.get(), self->pendingInput,
               static_cast<int>(static_cast<std::size_t>(chunk) * frameSize));
    self->pendingInput += static_cast<std::size_t>(chunk) * frameSize;
    self->pendingFrames -= chunk;
    *input = self->finiteInput.get();
    return chunk;
}

} // namespace QLN
