/*
 * Replaces posix_memalign for the test binary so that aligned blocks can be counted, and supplies
 * a sample check and shared tables for audio tests. A counter object switches two thread-local
 * variables, which the replacement reads before it hands the call on. Because they are per thread,
 * a counter must be created and read on the thread that does the work.
 */
#include "support/AudioPathRun.h"

#include "renderer/SharedData.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace
{
thread_local bool countingAligned = false;
thread_local long alignedAllocations = 0;

using PosixMemalign = int (*)(void**, std::size_t, std::size_t);

/** The definition this test binary replaces: the C library's, or a sanitizer's in front of it. */
PosixMemalign nextPosixMemalign() noexcept
{
    static const PosixMemalign next = reinterpret_cast<PosixMemalign>(dlsym(RTLD_NEXT, "posix_memalign"));
    return next;
}
} // namespace

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (countingAligned)
        ++alignedAllocations;
    // The fallback rounds the size up: 100 bytes at alignment 64 become 128.
    if (const PosixMemalign next = nextPosixMemalign())
        return next(out, alignment, size);
    // Without a dynamic C library to hand on to, C11's aligned_alloc, which wants whole multiples.
    *out = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return *out != nullptr ? 0 : ENOMEM;
}

namespace ombra_test
{

AlignedAllocationCounter::AlignedAllocationCounter() noexcept
{
    // The count belongs to the thread and restarts here, so only one counter may live on a thread
    // at a time.
    alignedAllocations = 0;
    countingAligned = true;
}

AlignedAllocationCounter::~AlignedAllocationCounter()
{
    countingAligned = false;
}

long AlignedAllocationCounter::count() const noexcept
{
    return alignedAllocations;
}

void accumulateBlock(const QLN::AudioBuffer<float>& buffer, int numChannels, int n, double& energy,
                     bool& finite)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const float v = buffer.channels[c][i];
            // Only ever cleared, so the caller passes true in and can chain blocks.
            finite = finite && std::isfinite(v);
            energy += static_cast<double>(v) * v;
        }
}

QLN::SharedData* sharedDataWithAllTables()
{
    static const std::unique_ptr<QLN::SharedData> shared = []
    {
        QLN::CoreError err = QLN::CoreError::UnknownError;
        return QLN::CreateSharedDataUPtr(err, 48000.0f, QLN::SharedData::HrtfType::All);
    }();
    // The static keeps ownership; callers must not delete the pointer.
    return shared.get();
}

} // namespace ombra_test
