#pragma once

#include "engine/SpatDecoderInterface.h"

namespace QLN
{

/** A source handed out by the playback engine's pool of its kind. */
class AudioObject : public SpatDecoderInterface
{
};

} // namespace QLN
