/*
 * Gives each ear its own FIR, fed by a head shadow and an interaural delay that handle the ears as
 * a pair. The constructor binds a checked table and sets direction (0, 0); after that
 * setDirection() picks the two responses that renderEars() applies to each block.
 */
#include "panners/HrtfHqPanner.h"

#include "hrtf/SharedDataImpl.h"

#include "renderer/Exceptions.h"

#include <algorithm>

namespace QLN
{

namespace
{

// Called from the initializer list, so a missing table throws before the FIRs are sized from it.
const HrtfHqTable& tableOf(const SharedDataImpl* sharedData, bool halfRate)
{
    if (sharedData == nullptr)
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 18, "HrtfHqPanner");
    const HrtfHqTable& table = sharedData->getHqTable(halfRate);
    if (!table.isGenerated())
        throw HrtfTableNotGeneratedException(kHrtfTableNotGeneratedMessage, 27, "HrtfHqPanner");
    return table;
}

} // namespace

HrtfHqPanner::HrtfHqPanner(float sampleRate, int bufferSize, const SharedDataImpl* sharedData, bool halfRate,
                           bool glide)
    : EarCopyPanner(halfRate ? sampleRate * 0.5f : sampleRate, halfRate ? bufferSize / 2 : bufferSize, 2),
      table(tableOf(sharedData, halfRate)), leftFir(table.getLiveLength()), rightFir(table.getLiveLength()),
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
    // One table serves both ears by mirroring: at azimuth 30 the left ear looks up 30, the right
    // -30.
    rightResponse = table.lookupClamped(-azimuth, elevation);
    headShadow.setDirection(azimuth);
    itd.setDirection(azimuth, elevation);
}

void HrtfHqPanner::renderEars(float* left, float* right, int n) noexcept
{
    headShadow.processThenDelay(itd, left, right, n);
    leftFir.process(left, left, n, leftResponse);
    rightFir.process(right, right, n, rightResponse);
}

} // namespace QLN
