#pragma once

#include "engine/TransportControl.h"

namespace QLN
{

/** A set of virtual speakers, each played by an audio object, handed out by the playback engine. */
class SpeakersVirtualizer : public TransportControl
{
};

} // namespace QLN
