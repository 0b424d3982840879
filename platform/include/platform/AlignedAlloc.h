#pragma once

#include <cstddef>

namespace QLN::Platform
{

/** Allocates size bytes aligned to alignment (a power of two, at least sizeof(void*)).
    Returns null on failure; a size of 0 gives a unique pointer that alignedFree accepts. */
void* alignedMalloc(std::size_t size, std::size_t alignment) noexcept;

/** Frees memory from alignedMalloc; null is ignored. */
void alignedFree(void* p) noexcept;

} // namespace QLN::Platform
