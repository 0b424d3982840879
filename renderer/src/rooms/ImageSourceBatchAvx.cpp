#include "rooms/ImageSourceBatch.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

// Only the code below uses 256-bit instructions; it runs only after the processor test said so.
#pragma GCC push_options
#pragma GCC target("avx2")
#define OMBRA_AVX2_TARGET

#include "rooms/ImageSourceBatchKernels.h"

namespace QLN
{

void batch::searchAvx(const Io& io) noexcept
{
    BatchSearch<lanes::Avx> search(io);
    search.run();
}

} // namespace QLN

#pragma GCC pop_options
