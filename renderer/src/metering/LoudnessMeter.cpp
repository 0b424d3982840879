#include "renderer/LoudnessMeter.h"

#include "metering/LoudnessChannel.h"
#include "metering/LoudnessHistogram.h"
#include "metering/PeakFollower.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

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
    if (stereo.numChannels < 2 || stereo.channels[0] == nullptr || stereo.channels[1] == nullptr)
        return;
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
        const int untilHop = left->samplesUntilHop();
        const int piece = untilHop > 0 ? std::min(numSamples - done, untilHop) : numSamples - done;
        left->process(l + done, piece);
        right->process(r + done, piece);
        done += piece;
        if (untilHop == piece && left->getHopsCompleted() >= 4)
            blocks->addBlock(getMomentaryMeanSquare());
    }
}

float LoudnessMeter::getMomentaryLoudness() const noexcept
{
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
    left->reset();
    right->reset();
    blocks->clear();
}

float LoudnessMeter::getPeakDecibels() const noexcept
{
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
    return left->getAbsoluteGatedMeanSquare() + right->getAbsoluteGatedMeanSquare();
}

float LoudnessMeter::getRelativeGatedMeanSquare(float meanSquare) const noexcept
{
    return left->getRelativeGatedMeanSquare(meanSquare) + right->getRelativeGatedMeanSquare(meanSquare);
}

} // namespace QLN
