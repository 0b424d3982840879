#pragma once

#include "EncoderTypes.h"
#include "renderer/Enumerations.h"

namespace QLN::EncoderApp
{

/** 8, 4, 4, 9, 9, 16 for the spatial formats 1 to 6; any other value throws std::logic_error
    "unexpected SpatialAudioFormat". */
int getNumChannels(SpatialAudioFormat format);

/** The rendering engine's format of a spatial format: 1->1, 2->4, 3->2, 4->5, 5->3, 6->7; any other value
    throws std::logic_error "unexpected SpatialAudioFormat". */
AmbisonicsFormat toAmbisonicsFormat(SpatialAudioFormat format);

} // namespace QLN::EncoderApp
