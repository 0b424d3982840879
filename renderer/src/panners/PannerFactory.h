#pragma once

#include "panners/Panner.h"

#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

class SharedDataImpl;

/** The panner of a type: 0 HrtfHqPanner, 1 HrtfStandardPanner, 2 ApproxPanner, 3 StereoPanner, 4 AmbiPanner
    for ambisonicFormat, any other type HrtfStandardPanner. halfRate builds it for half its owner's rate (the
    early reflections); glide lets its filters glide to new directions (the direct path) instead of stepping.
    Throws what the panner's constructor throws (HrtfTableNotGeneratedException when the shared data is null
   or lacks the table). */
std::unique_ptr<Panner> makePanner(PannerType type, float sampleRate, int bufferSize,
                                   const SharedDataImpl* sharedData, bool halfRate, bool glide,
                                   AmbisonicsFormat ambisonicFormat);

} // namespace QLN
