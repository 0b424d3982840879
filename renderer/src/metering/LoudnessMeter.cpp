/*
 * Measures the loudness and true peak of a stereo signal. On the audio thread, process() first
 * carries out a waiting reset, then gives the block to the peak followers and, cut at hop ends, to
 * the two loudness channels. After each completed hop, from the fourth on, the sum of both
 * momentary mean squares goes into a joint histogram, which yields the integrated loudness. Other
 * threads read published values, and reset() clears these at once but leaves the filter and hop
 * state to the next process().
 */
#include "renderer/LoudnessMeter.h"

#include "dsp/DenormalGuard.h"
#include "metering/LoudnessChannel.h"
#include "metering/LoudnessHistogram.h"
#include "metering/PeakFollower.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

// The joint histogram's upper edge of 0 LUFS loses nothing: louder blocks go into the top bin with
// their own mean squares.
LoudnessMeter::LoudnessMeter(int rate, int bufferSize, float channelWeight, const char* name, bool /*flag*/)
    : sampleRate(rate), maxBufferSize(bufferSize),
      left(std::make_unique<LoudnessChannel>(rate, bufferSize, name)),
      right(std::make_unique<LoudnessChannel>(rate, bufferSize, name)),
      leftPeak(std::make_unique<PeakFollower>(rate, bufferSize)),
      rightPeak(std::make_unique<PeakFollower>(rate, bufferSize)),
      blocks(std::make_unique<LoudnessHistogram>(LoudnessChannel::kAbsoluteGate, 0.0f))
{
    left->setWeight(channelWeight);
    right->setWeight(channelWeight);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::process(const AudioBuffer<float>& stereo, int numSamples) noexcept
{
    const DenormalGuard flushDenormals;
    // This comes before the buffer checks, so a waiting reset is carried out even when the block
    // is rejected.
    applyPendingReset();
    if (stereo.numChannels < 2 || stereo.channels[0] == nullptr || stereo.channels[1] == nullptr)
        return;
    // A negative count becomes 0. The peak followers then still push a peak of 0, while the
    // loudness loop does not run.
    numSamples = std::clamp(std::min(numSamples, stereo.numSamples), 0, maxBufferSize);
    measurePeaks(stereo.channels[0], stereo.channels[1], numSamples);
    measureLoudness(stereo.channels[0], stereo.channels[1], numSamples);
}

void LoudnessMeter::measurePeaks(const float* l, const float* r, int numSamples) noexcept
{
    leftPeak->process(l, numSamples);
    rightPeak->process(r, numSamples);
}

void LoudnessMeter::measureLoudness(const float* l, const float* r, int numSamples) noexcept
{
    // Both channels run in step; the block is cut where hops end so every summed block is seen.
    for (int done = 0; done < numSamples;)
    {
        // The left channel's count serves for both, as they share the rate and get the same
        // pieces. With 4800-sample hops and blocks of 512, the tenth block finds 192 samples
        // missing and is split into 192 and 320.
        const int untilHop = left->samplesUntilHop();
        // A count of 0 means the rate is too low for hops; the rest then goes in one piece, since
        // a piece of 0 would loop forever.
        const int piece = untilHop > 0 ? std::min(numSamples - done, untilHop) : numSamples - done;
        left->process(l + done, piece);
        right->process(r + done, piece);
        done += piece;
        // untilHop was read before processing, so equality means this piece completed the hop.
        // Four hops fill the first 400 ms window; after that each hop adds a block sharing 300 ms
        // with the one before.
        if (untilHop == piece && left->getHopsCompleted() >= 4)
            blocks->addBlock(getMomentaryMeanSquare());
    }
}

float LoudnessMeter::getMomentaryLoudness() const noexcept
{
    // The channels are added as mean squares, not as loudness: 0.1 in each gives 0.2, about -7.7
    // LUFS.
    return LoudnessHistogram::loudnessOf(getMomentaryMeanSquare());
}

float LoudnessMeter::getShortTermLoudness() const noexcept
{
    return LoudnessHistogram::loudnessOf(getShortTermMeanSquare());
}

float LoudnessMeter::getIntegratedLoudness() const noexcept
{
    return blocks->gatedLoudness();
}

void LoudnessMeter::reset() noexcept
{
    // The readings go at once; the state behind them belongs to the audio thread, which clears it before it
    // measures again.
    clearReadings();
    // The release store pairs with the acquire exchange in applyPendingReset().
    resetPending.store(true, std::memory_order_release);
}

void LoudnessMeter::clearReadings() noexcept
{
    left->clearReadings();
    right->clearReadings();
    leftPeak->clearReadings();
    rightPeak->clearReadings();
    blocks->clear();
}

void LoudnessMeter::applyPendingReset() noexcept
{
    // The plain load spares blocks without a reset the costlier exchange. Several resets before
    // one block merge into a single restart.
    if (resetPending.load(std::memory_order_relaxed) &&
        resetPending.exchange(false, std::memory_order_acquire))
        restart();
}

void LoudnessMeter::restart() noexcept
{
    left->restart();
    right->restart();
    leftPeak->restart();
    rightPeak->restart();
    blocks->clear();
}

float LoudnessMeter::getPeakDecibels() const noexcept
{
    // A peak of 0.5 reads as about -6 dB, and a peak of 0 as minus infinity.
    return 20.0f * std::log10(getPeak());
}

float LoudnessMeter::getPeak() const noexcept
{
    return std::max(leftPeak->getPeak(), rightPeak->getPeak());
}

float LoudnessMeter::getMomentaryMeanSquare() const noexcept
{
    return left->getMomentaryMeanSquare() + right->getMomentaryMeanSquare();
}

float LoudnessMeter::getShortTermMeanSquare() const noexcept
{
    return left->getShortTermMeanSquare() + right->getShortTermMeanSquare();
}

float LoudnessMeter::getAbsoluteGatedMeanSquare() const noexcept
{
    // Each channel averages over its own counted blocks, so this can differ from the mean of the
    // joint histogram. A channel without counted blocks adds 0.
    return static_cast<float>(left->getHistogram().blockMeanSquare(0.0) +
                              right->getHistogram().blockMeanSquare(0.0));
}

float LoudnessMeter::getRelativeGatedMeanSquare(float meanSquare) const noexcept
{
    // The gate lies 10 LU below the loudness of meanSquare.
    const double gate = static_cast<double>(meanSquare) * 0.1;
    // The same gate is compared with each channel's own blocks, not with the sum of the two.
    return static_cast<float>(left->getHistogram().blockMeanSquare(gate) +
                              right->getHistogram().blockMeanSquare(gate));
}

} // namespace QLN
