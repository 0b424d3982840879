#include "panners/ApproxPanner.h"

#include <algorithm>

namespace QLN
{

ApproxPanner::ApproxPanner(float sampleRate, int bufferSize, bool halfRate, bool glide)
    : Panner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      headShadow(halfRate ? sampleRate * 0.5f : sampleRate, glide)
{
}

void ApproxPanner::setDirection(float az, float) noexcept
{
    azimuth = finiteOr(az, azimuth);
    headShadow.setDirection(azimuth);
}

int ApproxPanner::process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
                          int inChannel) noexcept
{
    const float* input = nullptr;
    int n = numSamples;
    if (const int error = checkBuffers(in, out, inChannel, input, n))
        return error;
    if (n == 0)
        return 0;
    float* left = out.channels[0];
    float* right = out.channels[1];
    copyToEars(input, left, right, n);
    headShadow.process(left, right, n);
    return 0;
}

} // namespace QLN
