/*
 * Aligned heap memory from posix_memalign, which plain free can release.
 */
#include "platform/AlignedAlloc.h"

#include <cstdlib>

namespace QLN::Platform
{

void* alignedMalloc(std::size_t size, std::size_t alignment) noexcept
{
    void* p = nullptr;
    // For size 0 posix_memalign may give null, so alignment bytes are requested.
    if (posix_memalign(&p, alignment, size == 0 ? alignment : size) != 0)
        return nullptr;
    return p;
}

void alignedFree(void* p) noexcept
{
    std::free(p);
}

} // namespace QLN::Platform
