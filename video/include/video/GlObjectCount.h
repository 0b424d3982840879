#pragma once

#include <atomic>

namespace QLN
{
/** The GL objects (buffers, textures, frame and render buffers) that the video views have made and not yet
    deleted, over every context of the process. A name dropped without being deleted stays counted. */
std::atomic<int>& liveGlObjects();
} // namespace QLN
