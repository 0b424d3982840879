/*
 * Filters the mono signal once with a single table response and only then splits it into two ears,
 * which differ by head shadow and interaural delay alone. setDirection() stores the response
 * pointer and steers the other two stages; render() uses all three on each block.
 */
#include "panners/HrtfStandardPanner.h"

#include "hrtf/SharedDataImpl.h"

#include "renderer/Exceptions.h"

#include <algorithm>

namespace QLN
{

namespace
{

const HrtfStandardTable& tableOf(const SharedDataImpl* sharedData, bool halfRate)
{
    if (sharedData == nullptr)
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 21, "HrtfStandardPanner");
    const HrtfStandardTable& table = sharedData->getStandardTable(halfRate);
    if (!table.isGenerated())
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 30, "HrtfStandardPanner");
    return table;
}

} // namespace

// Compares the running rate exactly, after any halving: 48000 with halfRate runs at 24000 and gets
// 1.1775901, while 96000 at full rate matches nothing and gets 1.
float HrtfStandardPanner::rateGain(float rate) noexcept
{
    if (rate == 44100.0f)
        return 1.2181098f;
    if (rate == 48000.0f)
        return 1.1201513f;
    if (rate == 24000.0f)
        return 1.1775901f;
    if (rate == 22050.0f)
        return 1.8067077f;
    if (rate == 11025.0f)
        return 1.5762753f;
    if (rate == 12000.0f)
        return 1.6429532f;
    return 1.0f;
}

HrtfStandardPanner::HrtfStandardPanner(float sampleRate, int bufferSize, const SharedDataImpl* sharedData,
                                       bool halfRate, bool glide)
    : Panner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      table(tableOf(sharedData, halfRate)), fir(table.getLength()),
      headShadow(halfRate ? sampleRate * 0.5f : sampleRate, glide),
      itd(halfRate ? sampleRate * 0.5f : sampleRate, glide),
      gain(rateGain(halfRate ? sampleRate * 0.5f : sampleRate))
{
    // The response pointer starts out null; this aims it into the table before a block can be
    // rendered.
    setDirection(0.0f, 0.0f);
}

void HrtfStandardPanner::setDirection(float az, float el) noexcept
{
    azimuth = finiteOr(az, azimuth);
    elevation = finiteOr(el, elevation);
    response = table.lookupClamped(azimuth, elevation);
    headShadow.setDirection(azimuth);
    itd.setDirection(azimuth, elevation);
}

void HrtfStandardPanner::render(const float* input, float* const* out, int n) noexcept
{
    float* left = out[0];
    float* right = out[1];
    // The whole input is read before right is written, so the input may be either output channel.
    for (int i = 0; i < n; ++i)
        left[i] = input[i] * gain;
    fir.process(left, left, n, response);
    std::copy(left, left + n, right);
    headShadow.processThenDelay(itd, left, right, n);
}

} // namespace QLN
