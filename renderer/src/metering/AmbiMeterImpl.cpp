/*
 * Measures the loudness and an estimated peak of an ambisonic signal with an optional head-locked
 * stereo pair. process() brings a block into ambiX order, upsamples it and the pair, stores one
 * peak value in a ring, then runs the pair and the first four channels through loudness filters
 * that advance hop by hop. The summed energy of a completed 400 ms block goes into a histogram,
 * the source of the integrated loudness. A pair serves one successful process() call and has to be
 * set again for the next. reset() clears the readings and leaves a flag, on which the audio thread
 * clears its own state.
 */
#include "metering/AmbiMeterImpl.h"

#include "core/Checks.h"
#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "dsp/VectorMath.h"
#include "metering/PeakFollower.h"

#include "renderer/Exceptions.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace QLN
{

namespace
{

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Ring of 64-sample block peaks covering 200 ms.
int ringSize(int sampleRate) noexcept
{
    // At 48000 Hz: 48000 * 0.2 / 64 = 150 entries. At least one is kept, so that the index
    // arithmetic modulo the ring size stays valid.
    return std::max(1, static_cast<int>(sampleRate * 0.2 * 0.015625));
}

std::unique_ptr<AmbiConverter> makeConverter(AmbisonicsFormat format)
{
    if (format != AmbisonicsFormat::Hybrid8)
        return nullptr;
    CoreError err = CoreError::NoError;
    auto converter =
        CreateAmbiConverterUPtr(err, AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixSecondOrder, false);
    if (!converter)
    {
        if (err == CoreError::OutOfMemory)
            throw std::bad_alloc();
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, __LINE__, "AmbiMeterImpl");
    }
    return converter;
}

} // namespace

// LoudnessChannel applies the square of this weight to the energy: 1.1600037 multiplies the mean
// square by about 1.3456, which is +1.29 dB. The peak estimate does not use it, so a format with
// weight 0 can still show a peak.
float AmbiMeterImpl::loudnessWeight(AmbisonicsFormat format) noexcept
{
    switch (format)
    {
    case AmbisonicsFormat::Hybrid8:
        return 1.1600037f;
    case AmbisonicsFormat::AmbixSecondOrder:
        return 1.0220513f;
    case AmbisonicsFormat::AmbixThirdOrder:
        return 1.0368f;
    default:
        return 0.0f;
    }
}

int AmbiMeterImpl::workingChannels(AmbisonicsFormat format) noexcept
{
    return format == AmbisonicsFormat::Hybrid8 ? 9 : ambisonicChannelCount(format);
}

// The rate and size checks stand first in member order, so they throw before a buffer is sized
// from the arguments. Raising the ratio to at least 1 keeps a ratio of 0 from sizing an empty
// buffer before the upsamplers refuse it.
AmbiMeterImpl::AmbiMeterImpl(int rate, int bufferSize, AmbisonicsFormat ambisonicsFormat)
    : sampleRate(checkedSampleRate(rate, __LINE__, "AmbiMeterImpl")),
      maxBufferSize(checkedBufferSize(bufferSize, __LINE__, "AmbiMeterImpl")),
      numChannels(workingChannels(ambisonicsFormat)), ratio(truePeakRatio(rate, "AmbiMeterImpl")),
      format(ambisonicsFormat), converter(makeConverter(ambisonicsFormat)), headLocked(bufferSize, 2),
      headLockedUp(bufferSize * std::max(ratio, 1), 2),
      ambi(std::make_unique<AudioBuffer<float>>(
          bufferSize,
          std::max(std::min(workingChannels(ambisonicsFormat), kPeakChannels), kNumLoudnessChannels))),
      ambiUp(std::make_unique<AudioBuffer<float>>(bufferSize * std::max(ratio, 1), kPeakChannels)),
      maxPeak(kMinusInfinity), blockPeaks(ringSize(rate)), blocks(LoudnessChannel::kAbsoluteGate, 0.0f)
{
    blockPeaks.clear();
    // Channels above the second order take no part in the estimate: they are not upsampled.
    const int upsampled = std::min(numChannels, kPeakChannels);
    ambiUpsamplers.reserve(static_cast<std::size_t>(upsampled));
    for (int i = 0; i < upsampled; ++i)
        ambiUpsamplers.emplace_back(ratio, bufferSize); // throws for an unsupported ratio
    headLockedUpsamplers.reserve(2);
    for (int i = 0; i < 2; ++i)
        headLockedUpsamplers.emplace_back(ratio, bufferSize);
    headLockedMeter = std::make_unique<LoudnessMeter>(rate, bufferSize, 1.0f);
    const float weight = loudnessWeight(format);
    for (auto& channel : channels)
    {
        channel = std::make_unique<LoudnessChannel>(rate, bufferSize);
        channel->setWeight(weight);
    }
}

AmbiMeterImpl::~AmbiMeterImpl() = default;

// Apart from a pending reset, an error return changes nothing: a pair set for this block waits for
// the next successful call. The steps depend on their order, as the peak estimate reads both
// upsampled signals.
CoreError AmbiMeterImpl::process(const AudioBuffer<float>& input, int numSamples)
{
    const DenormalGuard flushDenormals;
    // The plain load spares blocks without a reset the costlier exchange. The acquire pairs with
    // the release in reset(), whose clearing is thus visible before restart() runs.
    if (resetPending.load(std::memory_order_relaxed) &&
        resetPending.exchange(false, std::memory_order_acquire))
        restart();
    const int needed = ambisonicChannelCount(format);
    if (input.numChannels < needed)
        return CoreError::NotEnoughChannels;
    for (int c = 0; c < needed; ++c)
        if (input.channels[c] == nullptr)
            return CoreError::NullChannel;
    // 1024 samples asked of an input of 512, with a maxBufferSize of 256, give 256; a negative
    // count gives 0. A format without channels ignores the input's length.
    numSamples =
        std::clamp(std::min(numSamples, needed > 0 ? input.numSamples : maxBufferSize), 0, maxBufferSize);

    // 1. The block in ambiX order (only the channels the meter reads), samples that are not finite set to 0.
    const int used = std::min(numChannels, kPeakChannels);
    if (converter)
    {
        converter->process(input, *ambi, numSamples);
        // Filtered after the conversion, so that sums which overflowed or became NaN in the
        // converter are caught too.
        for (int c = 0; c < used; ++c)
            copyFinite(ambi->channels[c], ambi->channels[c], numSamples);
    }
    else
        for (int c = 0; c < used; ++c)
            copyFinite(ambi->channels[c], input.channels[c], numSamples);

    // 2. The head-locked pair, upsampled, or silence.
    const int numUp = numSamples * ratio;
    if (hasHeadLocked)
    {
        // Upsampled over the ambisonic block's length even if the pair was shorter, because
        // peakEstimate() reads numUp samples of both signals; setHeadLockedStereo() has filled the
        // rest with zeros.
        for (int c = 0; c < 2; ++c)
            headLockedUpsamplers[static_cast<std::size_t>(c)].process(headLockedUp.channels[c],
                                                                      headLocked.channels[c], numSamples);
    }
    else
    {
        if (!headLockedSilent)
        {
            headLocked.clear();
            headLockedUp.clear();
            headLockedSilent = true;
        }
        headLockedSamples = 0;
    }
    // Taken back after use, so that an old pair is not measured twice.
    hasHeadLocked = false;

    // 3. The ambisonic channels, upsampled.
    for (int c = 0; c < used; ++c)
        ambiUpsamplers[static_cast<std::size_t>(c)].process(ambiUp->channels[c], ambi->channels[c],
                                                            numSamples);

    // 4. and 5. This block's peak estimate and the 200 ms window of them.
    const int ring = blockPeaks.size();
    blockPeaks[windowIndex] = peakEstimate(numUp);
    // At 48000 Hz, blocks of 512 samples give 9600 / 512 = 18.75, so the window spans 18 blocks. A
    // block longer than 200 ms would give 0, which is raised to 1 so that the current block
    // counts.
    const double blocksInWindow = numSamples > 0 ? sampleRate * 0.2 / numSamples : static_cast<double>(ring);
    const int window =
        std::clamp(static_cast<int>(std::min(blocksInWindow, static_cast<double>(ring))), 1, ring);
    float windowPeak = 0.0f;
    for (int k = 0, index = windowIndex; k < window; ++k, index = index == 0 ? ring - 1 : index - 1)
        windowPeak = std::max(windowPeak, blockPeaks[index]);
    peak.exchange(windowPeak);
    windowIndex = (windowIndex + 1) % ring;

    // 6. and 7. Loudness of the head-locked pair and of the first four ambisonic channels.
    // A head-locked block as long as the ambisonic one is measured in the same pieces, so that a summed
    // block takes the pair's share of the same 400 ms even when a block holds more than one hop.
    const float* headLockedLeft = headLocked.channels[0];
    const float* headLockedRight = headLocked.channels[1];
    const bool headLockedInStep = headLockedSamples == numSamples;
    // The peaks are taken over the whole pair at once; its loudness follows piece by piece in the
    // loop below. A pair of another length cannot be cut along with the channels and is measured
    // in one go.
    if (headLockedInStep)
        headLockedMeter->measurePeaks(headLockedLeft, headLockedRight, headLockedSamples);
    else
        headLockedMeter->process(headLocked, headLockedSamples);
    // The channels run in step; the block is cut where hops end so every summed block is seen.
    for (int done = 0; done < numSamples;)
    {
        // With 300 samples left in the hop, a block of 1024 is cut into 300 and 724. A distance of
        // 0 takes the whole rest, which keeps the loop moving.
        const int untilHop = channels[0]->samplesUntilHop();
        const int piece = untilHop > 0 ? std::min(numSamples - done, untilHop) : numSamples - done;
        if (headLockedInStep)
            headLockedMeter->measureLoudness(headLockedLeft + done, headLockedRight + done, piece);
        for (int c = 0; c < kNumLoudnessChannels; ++c)
            channels[static_cast<std::size_t>(c)]->process(ambi->channels[c] + done, piece);
        done += piece;
        // Added just when this piece has ended a hop, after the four channels and an in-step pair
        // have taken it in. Before four hops are complete, part of the 400 ms is still empty and
        // the energy would read too low.
        if (untilHop == piece && channels[0]->getHopsCompleted() >= 4)
            blocks.addBlock(momentaryMeanSquare());
    }

    // 8. The highest peak so far.
    const float p = getPeakDecibels();
    if (p > maxPeak.load())
        maxPeak.exchange(p);
    return CoreError::NoError;
}

float AmbiMeterImpl::peakEstimate(int numUpsampled) const noexcept
{
    const float* const* c = ambiUp->channels;
    const float* left = headLockedUp.channels[0];
    const float* right = headLockedUp.channels[1];
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 scale = _mm_set1_ps(kPeakScale);
    __m128 best = _mm_setzero_ps();
    auto square = [](const float* x, int i)
    {
        const __m128 v = _mm_loadu_ps(x + i);
        return _mm_mul_ps(v, v);
    };
    int i = 0;
    for (; i + 4 <= numUpsampled; i += 4)
    {
        const __m128 w = _mm_andnot_ps(signMask, _mm_loadu_ps(c[0] + i));
        const __m128 first = _mm_add_ps(_mm_add_ps(square(c[1], i), square(c[2], i)), square(c[3], i));
        __m128 second = _mm_add_ps(square(c[4], i), square(c[5], i));
        second = _mm_add_ps(second, square(c[6], i));
        second = _mm_add_ps(second, square(c[7], i));
        second = _mm_add_ps(second, square(c[8], i));
        const __m128 sum = _mm_add_ps(_mm_add_ps(w, _mm_sqrt_ps(first)), _mm_sqrt_ps(second));
        const __m128 stereo = _mm_max_ps(_mm_andnot_ps(signMask, _mm_loadu_ps(left + i)),
                                         _mm_andnot_ps(signMask, _mm_loadu_ps(right + i)));
        best = _mm_max_ps(best, _mm_add_ps(_mm_mul_ps(sum, scale), stereo));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, best);
    float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < numUpsampled; ++i)
    {
        const float first = c[1][i] * c[1][i] + c[2][i] * c[2][i] + c[3][i] * c[3][i];
        const float second =
            c[4][i] * c[4][i] + c[5][i] * c[5][i] + c[6][i] * c[6][i] + c[7][i] * c[7][i] + c[8][i] * c[8][i];
        const float sum = std::fabs(c[0][i]) + std::sqrt(first) + std::sqrt(second);
        result = std::max(result, sum * kPeakScale + std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    return result;
}

// Adds energies, not decibels; the channels' weights are already contained in their values.
float AmbiMeterImpl::momentaryMeanSquare() const noexcept
{
    float sum = headLockedMeter->getMomentaryMeanSquare();
    for (const auto& channel : channels)
        sum += channel->getMomentaryMeanSquare();
    return sum;
}

float AmbiMeterImpl::getMomentaryLoudness() const
{
    return LoudnessHistogram::loudnessOf(momentaryMeanSquare());
}

float AmbiMeterImpl::getShortTermLoudness() const
{
    float sum = headLockedMeter->getShortTermMeanSquare();
    for (const auto& channel : channels)
        sum += channel->getShortTermMeanSquare();
    return LoudnessHistogram::loudnessOf(sum);
}

float AmbiMeterImpl::getIntegratedLoudness() const
{
    // Gated on the summed blocks: gating channel by channel would drop a quiet channel from a
    // block whose sum passes.
    return blocks.gatedLoudness();
}

void AmbiMeterImpl::reset()
{
    // The readings go at once; the state behind them belongs to the audio thread, which clears it before it
    // measures again.
    headLockedMeter->clearReadings();
    for (auto& channel : channels)
        channel->clearReadings();
    blocks.clear();
    peak.store(0.0f);
    resetPending.store(true, std::memory_order_release);
}

void AmbiMeterImpl::restart() noexcept
{
    headLockedMeter->restart();
    for (auto& channel : channels)
        channel->restart();
    // Cleared again, since a block under way during reset() may have added to the histogram after
    // it was cleared there.
    blocks.clear();
    // The interpolators' output goes to a buffer that is rewritten or cleared before it is read again.
    for (auto& upsampler : ambiUpsamplers)
        clearUpsamplerHistory(upsampler, maxBufferSize, headLockedUp.channels[0]);
    for (auto& upsampler : headLockedUpsamplers)
        clearUpsamplerHistory(upsampler, maxBufferSize, headLockedUp.channels[0]);
    // Has to follow the loops, which wrote into this buffer. While headLockedSilent is set,
    // process() does not clear it, and leftovers would enter the peak estimate.
    headLockedUp.clear();
    blockPeaks.clear();
    windowIndex = 0;
    peak.store(0.0f);
}

// Takes the larger of the pair's own peak and the window peak: 0.5 gives -6.02 dB, silence gives
// minus infinity.
float AmbiMeterImpl::getPeakDecibels() const
{
    return 20.0f * std::log10(std::max(headLockedMeter->getPeak(), peak.load()));
}

float AmbiMeterImpl::getMaxPeak() const
{
    return maxPeak.load();
}

void AmbiMeterImpl::resetMaxPeak()
{
    maxPeak.store(kMinusInfinity);
}

// Call it before the process() call that the pair belongs to; a second call before then replaces
// the first pair. A buffer lacking one of the two channels is ignored, and an earlier pair stays
// waiting.
void AmbiMeterImpl::setHeadLockedStereo(const AudioBuffer<float>& stereo, int numSamples)
{
    if (stereo.numChannels < 2 || stereo.channels[0] == nullptr || stereo.channels[1] == nullptr)
        return;
    numSamples = std::clamp(std::min(numSamples, stereo.numSamples), 0, maxBufferSize);
    const auto n = static_cast<std::size_t>(numSamples);
    const auto rest = static_cast<std::size_t>(maxBufferSize) - n;
    for (int c = 0; c < 2; ++c)
    {
        copyFinite(headLocked.channels[c], stereo.channels[c], numSamples);
        // Nothing of an older block is left behind the new one.
        if (rest > 0)
            std::memset(headLocked.channels[c] + n, 0, rest * sizeof(float));
    }
    headLockedSamples = numSamples;
    hasHeadLocked = true;
    headLockedSilent = false;
}

} // namespace QLN

namespace QLN
{

std::unique_ptr<AmbiMeter> CreateAmbiMeterUPtr(CoreError& err, int sampleRate, int bufferSize,
                                               AmbisonicsFormat format)
{
    return detail::wrapOwned(QLN_CreateAmbiMeter(&err, sampleRate, bufferSize, format));
}

} // namespace QLN

QLN::AmbiMeter* QLN_CreateAmbiMeter(QLN::CoreError* err, int sampleRate, int bufferSize,
                                    QLN::AmbisonicsFormat format)
{
    return QLN::detail::guardedCreate<QLN::AmbiMeter>(
        err, [&] { return new QLN::AmbiMeterImpl(sampleRate, bufferSize, format); });
}
