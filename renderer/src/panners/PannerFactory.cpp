/*
 * Turns a panner type into a concrete panner that the caller owns. Only the two HRTF panners take
 * the shared data, and they keep a reference to its table, so it must outlive them; the other
 * types can be built without it.
 */
#include "panners/PannerFactory.h"

#include "panners/AmbiPanner.h"
#include "panners/ApproxPanner.h"
#include "panners/HrtfHqPanner.h"
#include "panners/HrtfStandardPanner.h"
#include "panners/StereoPanner.h"

namespace QLN
{

std::unique_ptr<Panner> makePanner(PannerType type, float sampleRate, int bufferSize,
                                   const SharedDataImpl* sharedData, bool halfRate, bool glide,
                                   AmbisonicsFormat ambisonicFormat)
{
    switch (type)
    {
    case PannerType::HrtfHq:
        return std::make_unique<HrtfHqPanner>(sampleRate, bufferSize, sharedData, halfRate, glide);
    case PannerType::Approx:
        return std::make_unique<ApproxPanner>(sampleRate, bufferSize, halfRate, glide);
    case PannerType::Stereo:
        return std::make_unique<StereoPanner>(sampleRate, bufferSize, halfRate);
    case PannerType::Ambisonic:
        return std::make_unique<AmbiPanner>(sampleRate, bufferSize, halfRate, ambisonicFormat);
    // An unknown type value lands here too, and so also needs a generated standard table.
    case PannerType::HrtfStandard:
    default:
        return std::make_unique<HrtfStandardPanner>(sampleRate, bufferSize, sharedData, halfRate, glide);
    }
}

} // namespace QLN
