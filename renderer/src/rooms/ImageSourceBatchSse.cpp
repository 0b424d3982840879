/*
 * Instantiates the batch search template with SSE lanes and runs it once per call.
 */
#include "rooms/ImageSourceBatch.h"

#include "rooms/ImageSourceBatchKernels.h"

namespace QLN
{

void batch::searchSse(const Io& io) noexcept
{
    BatchSearch<lanes::Sse> search(io);
    search.run();
}

} // namespace QLN
