/*
 * Chooses 11 channels, which makes the base class convert to ambiX.
 */
#include "OpusAmbixEncoder.h"

namespace QLN::EncoderApp
{

OpusAmbixEncoder::OpusAmbixEncoder(InitParams params, bool fullProjection)
    : OpusMatroskaEncoder(std::move(params), fullProjection, 11, "ambiX_9.2", {})
{
}

} // namespace QLN::EncoderApp
