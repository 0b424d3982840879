#include "hrtf/HrtfStandardTable.h"

#include "data/HrtfKernels.h"

#include "dsp/StatefulFir.h"

#include <algorithm>

namespace QLN
{

namespace
{

// Offsets of the chain: the low-rate lowpass is advanced by 20 samples and the shaping filter after it by 13,
// the interpolation filter by 7, and decimation starts at sample 25 of the lowpass output. The low-rate
// lowpass and the shaping filter below 48000 Hz are 0 up to their advance (HrtfKernels.h), so the advances
// drop none of the response to the direct sound at sample 0.
constexpr int kLowpassAdvance = 20;
constexpr int kShapingAdvance = 13;
constexpr int kInterpolationAdvance = 7;
constexpr int kInterpolationExtra = 32;
constexpr int kDecimationStart = 25;
constexpr int kOversampling = 4;

} // namespace

HrtfStandardTable::HrtfStandardTable() noexcept : HrtfTableBase(kBaseLength) {}

void HrtfStandardTable::generateResponse(float azimuth, float elevation, float sampleRate, int length,
                                         float* destination)
{
    namespace k = hrtfkernels;
    const bool lowRate = sampleRate < 44100.0f;

    // At the table's rate: the echoes, and the two filtered ranges with what they read beyond the response.
    const int workSize =
        std::max(length + kLowpassAdvance + kShapingAdvance, maxPinnaEchoIndex(sampleRate) + 1);
    const int oversampledSize = kOversampling * length + kInterpolationExtra;
    reserveWork(workSize, oversampledSize);

    synthesisePinna(foldAzimuth(azimuth), elevation, sampleRate, work.data(), work.size());

    float* x = work.data();
    int shapedCount = length;
    if (lowRate)
    {
        StatefulFir lowpass(k::kLowRateLowpassTaps);
        lowpass.process(x, x, length + kLowpassAdvance, k::kHrtfLowRateLowpass);
        x += kLowpassAdvance;
        shapedCount += kShapingAdvance;
    }

    if (sampleRate >= 48000.0f)
    {
        StatefulFir shaping(k::kShapingHighRateTaps);
        shaping.process(x, x, shapedCount, k::kHrtfShapingHighRate);
    }
    else
    {
        StatefulFir shaping(k::kShapingLowRateTaps);
        shaping.process(x, x, shapedCount, k::kHrtfShapingLowRate);
    }
    if (lowRate)
        x += kShapingAdvance;

    oversampled.clear();
    float* up = oversampled.data();
    for (int i = 0; i < length; ++i)
        up[kOversampling * i] = x[i];

    StatefulFir interpolation(k::kInterpolationTaps);
    interpolation.process(up, up, oversampledSize, k::kHrtfInterpolation);
    up += kInterpolationAdvance;

    StatefulFir lowpass(k::kDecimationLowpassTaps);
    lowpass.process(up, up, oversampledSize - kInterpolationAdvance, k::kHrtfDecimationLowpass);

    for (int i = 0; i < length; ++i)
        destination[i] = up[kDecimationStart + kOversampling * i];
}

} // namespace QLN
