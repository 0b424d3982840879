#include "hrtf/HrtfHqTable.h"

#include "data/HrtfKernels.h"

#include "dsp/StatefulFir.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{

constexpr float kShoulderGain = 0.45f;
constexpr int kOversampling = 4;
constexpr int kDecimationStart = 25;
// The shaping filter's output is read from this sample on, so the last kShapingAdvance samples are 0.
constexpr int kShapingAdvance = HrtfHqTable::kZeroTail;

} // namespace

HrtfHqTable::HrtfHqTable() noexcept : HrtfTableBase(kBaseLength) {}

void HrtfHqTable::generateResponse(float azimuth, float elevation, float sampleRate, int length,
                                   float* destination)
{
    namespace k = hrtfkernels;

    // The response, then the samples the shaping filter's output is read from beyond it (0); four times
    // the response plus the samples decimation reads beyond the filtered range (0).
    const int workSize = std::max(length + kShapingAdvance, maxPinnaEchoIndex(sampleRate) + 1);
    const int oversampledSize = kOversampling * length + kDecimationStart;
    reserveWork(workSize, oversampledSize);

    const float a = foldAzimuth(azimuth);
    float* x = work.data();
    synthesisePinna(a, elevation, sampleRate, x, work.size());

    // Shoulder echo.
    const double s = 180.0 / (a + 180.0) * (elevation - 80.0);
    const double delay = std::fabs((1.0 - 0.00004 * s * s) * (180.0 - a) / 180.0 * 1.2 / 1000.0 *
                                   static_cast<double>(sampleRate));
    const int shoulder = static_cast<int>(std::min(delay, static_cast<double>(length - 1)));
    x[shoulder] += kShoulderGain;

    // Four-times oversampling, lowpass over the first 4 length samples, decimation.
    oversampled.clear();
    float* up = oversampled.data();
    for (int i = 0; i < length; ++i)
        up[kOversampling * i] = x[i];
    StatefulFir lowpass(k::kDecimationLowpassTaps);
    lowpass.process(up, up, kOversampling * length, k::kHrtfDecimationLowpass);

    // The decimated response replaces the first length samples; everything after it is 0 (the echoes all
    // lie inside the response).
    std::fill(x, x + work.size(), 0.0f);
    for (int i = 0; i < length; ++i)
        x[i] = up[kDecimationStart + kOversampling * i];

    StatefulFir shaping(k::kHqShapingTaps);
    shaping.process(x, x, length, k::kHrtfHqShaping);

    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += x[kShapingAdvance + i];
    if (std::isfinite(sum) && sum != 0.0)
    {
        const float scale = static_cast<float>(sum);
        for (int i = 0; i < length; ++i)
            destination[i] = x[kShapingAdvance + i] / scale;
    }
    else
    {
        // Responses of 30 samples or fewer (rates below about 14500 Hz) keep nothing of the shaping filter's
        // output: a unit impulse stands in, so the table stays finite and sums to 1.
        std::fill(destination, destination + length, 0.0f);
        destination[0] = 1.0f;
    }
}

} // namespace QLN
