#pragma once

#include "engine/SpatDecoderInterface.h"

namespace QLN
{

/** A source handed out by the playback engine's pool of its kind. */
class SpatDecoderQueue : public SpatDecoderInterface
{
};

} // namespace QLN
