#include "AudioThreadProbe.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local bool probing = false;
thread_local long lockCount = 0;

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
    lockCount = 0;
    probing = true;
}
AudioThreadProbe::~AudioThreadProbe()
{
    probing = false;
}
long AudioThreadProbe::allocations() const
{
    return allocationCounter.count();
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

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace
{
using Lock = int (*)(pthread_mutex_t*);
// Looked up once at start-up: the lookup takes locks of its own.
const Lock realLock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
} // namespace

// Every mutex lock of the process passes through here first (the program's own definition comes
// before the C library's), then on to the real one.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const Lock real =
        realLock != nullptr ? realLock : reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (probing)
        ++lockCount;
    return real(mutex);
}
#endif
