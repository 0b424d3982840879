#pragma once

#include "geometry/Vector3.h"
#include "rooms/ImageSourceModel.h"
#include "rooms/Wall.h"
#include "source/Reflection.h"

#include <array>

namespace QLN
{

/** The image-source search of ImageSourceModel for several sources in one room at once, one vector lane
    per source: the search tree over the walls is the same for every source, so each node is expanded and
    validated for all of them together. Each source has its own order, count and levels. Every lane does
    the scalar search's arithmetic in the same order, so each result equals, bit for bit, what
    ImageSourceModel::compute() lists for that source alone (pruning, the node pool, the output cap and
    the order of the list included).

    The lane width (8 with AVX2, else 4) comes from the processor test at construction. Nothing is
    allocated after construction; the results stay valid until the next compute(). */
class ImageSourceBatch
{
  public:
    static constexpr int kMaxLanes = 8;

    /** One source's search: the arguments of ImageSourceModel::compute() that differ between sources. */
    struct Search
    {
        Vector3 source;
        int order = 1;
        int count = ImageSourceModel::kMaxReflections;
        float level1 = 1.0f;
        float level2 = 1.0f;
    };

    ImageSourceBatch() noexcept;

    /** How many searches one compute() runs at most. */
    int getWidth() const noexcept { return width; }

    /** Runs numSearches searches (clamped to [0, getWidth()]) with the same listener and walls: a room's
        six walls (a longer list is searched over its first six). */
    void compute(const Search* searches, int numSearches, const Vector3& listenerPosition,
                 const Wall* const* walls, int wallCount) noexcept;

    /** The result of search i of the last compute() and its length. */
    const Reflection* getReflections(int i, int& count) const noexcept
    {
        count = counts[static_cast<std::size_t>(i)];
        return outputs[static_cast<std::size_t>(i)].data();
    }

    /** Narrows the batch to the 128-bit path (for tests on machines that have AVX2). */
    void forceNarrow() noexcept { width = 4; }

  private:
    int width;
    std::array<int, kMaxLanes> counts{};
    std::array<std::array<Reflection, ImageSourceModel::kMaxReflections>, kMaxLanes> outputs{};
};

namespace batch
{

/** What one run of the batched kernel reads and writes. */
struct Io
{
    const ImageSourceBatch::Search* searches = nullptr;
    int numSearches = 0;
    Vector3 listener;
    const Wall* const* walls = nullptr;
    int wallCount = 0;
    int* counts = nullptr;
    Reflection* const* outputs = nullptr;
};

void searchSse(const Io& io) noexcept;
void searchAvx(const Io& io) noexcept;

} // namespace batch

} // namespace QLN
