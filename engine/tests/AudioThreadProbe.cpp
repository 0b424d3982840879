#include "AudioThreadProbe.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
thread_local bool probing = false;
thread_local long allocationCount = 0;
thread_local long lockCount = 0;

void* counted(std::size_t size)
{
    if (probing)
        ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}

void* countedOrThrow(std::size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountLocks = false;
#else
constexpr bool kCountLocks = true;
#endif
} // namespace

namespace enginetest
{
AudioThreadProbe::AudioThreadProbe()
{
    allocationCount = 0;
    lockCount = 0;
    probing = true;
}
AudioThreadProbe::~AudioThreadProbe()
{
    probing = false;
}
long AudioThreadProbe::allocations() const
{
    return allocationCount;
}
long AudioThreadProbe::locks() const
{
    return lockCount;
}
bool AudioThreadProbe::locksCounted()
{
    return kCountLocks;
}
} // namespace enginetest

void* operator new(std::size_t size)
{
    return countedOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return countedOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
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

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every mutex lock of the process passes through here first (the program's own definition comes
// before the C library's), then on to the real one.
namespace
{
using Lock = int (*)(pthread_mutex_t*);
// Looked up once at start-up: the lookup takes locks of its own.
const Lock realLock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
} // namespace

extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const Lock real = realLock != nullptr ? realLock : reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (probing)
        ++lockCount;
    return real(mutex);
}
#endif
