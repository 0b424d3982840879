/*
 * Packs the arguments of a batch into one Io whose result pointers lead into this object's arrays,
 * then runs the kernel that fits the lane width.
 */
#include "rooms/ImageSourceBatch.h"

#include "dsp/DspOps.h"

#include <algorithm>

namespace QLN
{

ImageSourceBatch::ImageSourceBatch() noexcept : width(DspOps::hasAvx2() != 0 ? 8 : 4) {}

void ImageSourceBatch::compute(const Search* searches, int numSearches, const Vector3& listenerPosition,
                               const Wall* const* walls, int wallCount) noexcept
{
    Reflection* lists[kMaxLanes];
    for (int i = 0; i < kMaxLanes; ++i)
        lists[i] = outputs[static_cast<std::size_t>(i)].data();
    // Cleared before the early return, so lanes that are not searched report 0 reflections, not
    // those of an earlier call.
    counts.fill(0);
    batch::Io io;
    io.searches = searches;
    io.numSearches = std::clamp(numSearches, 0, width);
    io.listener = listenerPosition;
    io.walls = walls;
    io.wallCount = wallCount;
    io.counts = counts.data();
    io.outputs = lists;
    if (io.numSearches == 0)
        return;
    if (width == 8)
        batch::searchAvx(io);
    else
        batch::searchSse(io);
}

} // namespace QLN
