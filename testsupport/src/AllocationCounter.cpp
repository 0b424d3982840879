/*
 * Replaces the global operator new and delete so that heap allocations can be counted per thread.
 * An AllocationCounter zeroes and starts its thread's tally and stops it when destroyed; the new
 * forms here share allocate(), whose malloc() memory the delete forms give back with free().
 */
#include "testsupport/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    // malloc(0) may return null, which the throwing forms would report as bad_alloc, so 0 bytes
    // become 1.
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

namespace ombra_test
{
AllocationCounter::AllocationCounter()
{
    // The tally belongs to the thread, not the object: a second counter restarts it.
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    counting = false;
}

long AllocationCounter::count() const
{
    return allocations;
}
} // namespace ombra_test

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
