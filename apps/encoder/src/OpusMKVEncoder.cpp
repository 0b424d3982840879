/*
 * Chooses 10 channels, so the base class copies the mix without conversion.
 */
#include "OpusMKVEncoder.h"

namespace QLN::EncoderApp
{

OpusMKVEncoder::OpusMKVEncoder(InitParams params, bool fullProjection)
    : OpusMatroskaEncoder(std::move(params), fullProjection, 10, "qln_8.2", "Muxing to video...")
{
}

} // namespace QLN::EncoderApp
