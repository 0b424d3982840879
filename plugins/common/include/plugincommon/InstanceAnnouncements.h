#pragma once

// Where the spatialiser instances of a plug-in library announce themselves, and where the breakout player
// of the process hears them: every sink gets every announcement after it was added, and on being added the
// {added} announcement of every instance that is there already. Any thread; not for audio threads.

#include <functional>
#include <vector>

#include "plugincommon/InstanceEventRing.h"

namespace QLN::InstanceAnnouncements
{
// A sink returns false when it dropped the announcement (its ring was full).
using Sink = std::function<bool(SpatialiserState)>;

// Adds a sink and hands it the instances there now; returns its id for removeSink.
int addSink(Sink sink);
// After it returns the sink is never called again.
void removeSink(int id);
// Records the instance as there (added) or gone (removed) and tells every sink.
void post(SpatialiserState state);
// The indices of the instances there now, in the order they came.
std::vector<std::uint16_t> liveInstances();
} // namespace QLN::InstanceAnnouncements
