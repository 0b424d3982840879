#pragma once

#include "OpusMatroskaEncoder.h"

namespace QLN::EncoderApp
{

/** Matroska with an Opus stream of second-order ambiX and the head-locked pair (11 channels, "ambiX_9.2");
 * output types 11 (360 degrees) and 13 (180 degrees). */
class OpusAmbixEncoder : public OpusMatroskaEncoder
{
  public:
    OpusAmbixEncoder(InitParams params, bool fullProjection);
};

} // namespace QLN::EncoderApp
