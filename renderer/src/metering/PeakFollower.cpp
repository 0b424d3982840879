/*
 * Turns each block into one true-peak value and publishes the largest of the recent ones.
 * process() copies the block into input, upsamples it, takes the largest magnitude and writes it
 * into a ring that it rescans every time. The ring and the upsampler's history belong to the
 * processing thread; only the two atomic peaks are shared with others.
 */
#include "metering/PeakFollower.h"

#include "core/Checks.h"
#include "dsp/VectorMath.h"

#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

float absoluteMaximum(const float* x, int n) noexcept
{
    // Four independent maxima so the loop does not wait on one comparison chain.
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f, m3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // The running maximum must stay the first argument: std::max returns it when the
        // comparison is false, so a NaN is passed over.
        m0 = std::max(m0, std::fabs(x[i]));
        m1 = std::max(m1, std::fabs(x[i + 1]));
        m2 = std::max(m2, std::fabs(x[i + 2]));
        m3 = std::max(m3, std::fabs(x[i + 3]));
    }
    for (; i < n; ++i)
        m0 = std::max(m0, std::fabs(x[i]));
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

void clearUpsamplerHistory(Upsampler& upsampler, int maxBufferSize, float* scratch) noexcept
{
    // The interpolating filter keeps its last 41 inputs, the zero-stuffed samples: 32 input samples at a
    // ratio of 2 or 4 replace them all.
    static const float zeros[32] = {};
    // No call may exceed maxBufferSize: a size of 512 takes one call of 32 zeros, a size of 10
    // takes four calls.
    const int piece = std::clamp(maxBufferSize, 1, 32);
    for (int done = 0; done < 32; done += piece)
        upsampler.process(scratch, zeros, piece);
}

int truePeakRatio(int sampleRate, const char* place)
{
    // The rate is checked before it divides. 44100 and 48000 give 4, 96000 gives 2, and rates
    // above 192000 give 0.
    return 192000 / checkedSampleRate(sampleRate, __LINE__, place);
}

namespace
{

// The block peaks of about 200 ms; fewer than two blocks count as one.
int windowBlockCount(int sampleRate, int maxBufferSize) noexcept
{
    // At 48000 Hz, buffers of 512 give 9600 / 512 = 18 blocks, and buffers of 8192 give 1.
    const int blocks = static_cast<int>(sampleRate * 0.2 / std::max(maxBufferSize, 1));
    return blocks < 2 ? 1 : blocks;
}

} // namespace

// Members are built in declaration order, so the size and rate checks run before ratio and
// windowBlocks size the buffers.
PeakFollower::PeakFollower(int rate, int bufferSize)
    : sampleRate(rate), maxBufferSize(checkedBufferSize(bufferSize, __LINE__, "PeakFollower")),
      ratio(truePeakRatio(rate, "PeakFollower")), windowBlocks(windowBlockCount(rate, bufferSize)),
      input(std::max(bufferSize, 1)), upsampled(std::max(bufferSize * std::max(ratio, 1), 1)),
      blockPeaks(windowBlocks), upsampler(ratio, bufferSize)
{
    blockPeaks.clear();
}

void PeakFollower::process(const float* samples, int numSamples) noexcept
{
    numSamples = std::clamp(numSamples, 0, maxBufferSize);
    float blockPeak = 0.0f;
    if (numSamples > 0 && samples != nullptr)
    {
        copyFinite(input.data(), samples, numSamples);
        upsampler.process(upsampled.data(), input.data(), numSamples);
        blockPeak = absoluteMaximum(upsampled.data(), numSamples * ratio);
    }
    if (blockPeak > maxPeak.load())
        maxPeak.exchange(blockPeak);
    // The ring advances per call, not per sample: 18 entries filled by 256-sample calls at 48000
    // Hz span only 96 ms.
    blockPeaks[windowIndex] = blockPeak;
    windowIndex = (windowIndex + 1) % windowBlocks;
    peak.exchange(absoluteMaximum(blockPeaks.data(), windowBlocks));
}

void PeakFollower::restart() noexcept
{
    // upsampled can serve as scratch because process() overwrites it before reading it.
    clearUpsamplerHistory(upsampler, maxBufferSize, upsampled.data());
    blockPeaks.clear();
    windowIndex = 0;
    clearReadings();
}

} // namespace QLN
