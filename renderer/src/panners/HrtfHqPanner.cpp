#include "panners/HrtfHqPanner.h"

#include "hrtf/SharedDataImpl.h"

#include "renderer/Exceptions.h"

#include <algorithm>

namespace QLN
{

namespace
{

const HrtfHqTable& tableOf(const SharedData* sharedData, bool halfRate)
{
    if (sharedData == nullptr)
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 18, "HrtfHqPanner");
    const HrtfHqTable& table = static_cast<const SharedDataImpl*>(sharedData)->getHqTable(halfRate);
    if (!table.isGenerated())
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 27, "HrtfHqPanner");
    return table;
}

} // namespace

HrtfHqPanner::HrtfHqPanner(float sampleRate, int bufferSize, const SharedData* sharedData, bool halfRate,
                           bool glide)
    : Panner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      table(tableOf(sharedData, halfRate)), leftFir(table.getLength()), rightFir(table.getLength()),
      headShadow(halfRate ? sampleRate * 0.5f : sampleRate, glide),
      itd(halfRate ? sampleRate * 0.5f : sampleRate, glide)
{
    setDirection(0.0f, 0.0f);
}

void HrtfHqPanner::setDirection(float az, float el) noexcept
{
    azimuth = finiteOr(az, azimuth);
    elevation = finiteOr(el, elevation);
    leftResponse = table.lookupClamped(azimuth, elevation);
    rightResponse = table.lookupClamped(-azimuth, elevation);
    headShadow.setDirection(azimuth);
    itd.setDirection(azimuth, elevation);
}

int HrtfHqPanner::process(const AudioBuffer<float>& in, AudioBuffer<float>& out, int numSamples,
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
    itd.process(left, right, n);
    leftFir.process(left, left, n, leftResponse);
    rightFir.process(right, right, n, rightResponse);
    return 0;
}

} // namespace QLN
