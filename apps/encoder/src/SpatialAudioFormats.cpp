/*
 * Two stateless lookups on the spatial format number, one for the channel count and one for the
 * rendering engine's constant; both throw outside 1 to 6 instead of guessing a layout.
 */
#include "SpatialAudioFormats.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

int getNumChannels(SpatialAudioFormat format)
{
    switch (format)
    {
    case 1:
        return 8;
    case 2:
    case 3:
        return 4;
    // Full ambisonics of order n has (n + 1) squared channels, so second order gives 3 * 3 = 9.
    case 4:
    case 5:
        return 9;
    case 6:
        return 16;
    default:
        throw std::logic_error("unexpected SpatialAudioFormat");
    }
}

AmbisonicsFormat toAmbisonicsFormat(SpatialAudioFormat format)
{
    switch (format)
    {
    case 1:
        return AmbisonicsFormat::Hybrid8;
    case 2:
        return AmbisonicsFormat::AmbixFirstOrder;
    case 3:
        return AmbisonicsFormat::FumaFirstOrder;
    case 4:
        return AmbisonicsFormat::AmbixSecondOrder;
    case 5:
        return AmbisonicsFormat::FumaSecondOrder;
    case 6:
        return AmbisonicsFormat::AmbixThirdOrder;
    default:
        throw std::logic_error("unexpected SpatialAudioFormat");
    }
}

} // namespace QLN::EncoderApp
