#pragma once

#include "OpusMatroskaEncoder.h"

namespace QLN::EncoderApp
{

/** Matroska with an Opus stream of the suite's 8-channel format and the head-locked pair (10 channels,
 * "qln_8.2"); output types 10 (360 degrees) and 12 (180 degrees). */
class OpusMKVEncoder : public OpusMatroskaEncoder
{
  public:
    OpusMKVEncoder(InitParams params, bool fullProjection);
};

} // namespace QLN::EncoderApp
