#pragma once

#include "engine/SpatDecoderInterface.h"

namespace QLN
{

/** A source handed out by the playback engine's pool of its kind. */
class SpatDecoderFile : public SpatDecoderInterface
{
};

} // namespace QLN
