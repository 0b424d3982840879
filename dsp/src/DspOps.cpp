/*
 * Chooses between the AVX and SSE kernel sets from processor and operating system support, and
 * caches the answer process-wide so that later constructions skip the query.
 */
#include "dsp/DspOps.h"

#include "ProcessorTest.h"
#include "platform/Cpu.h"

namespace QLN
{

DspOps::DspOps() noexcept
{
    // Threads that race here each run the test and store the same answer, so relaxed order is
    // enough.
    if (kernelSetCache.load(std::memory_order_relaxed) < 0)
        kernelSetCache.store(hasAvx2(), std::memory_order_relaxed);
    if (kernelSetCache.load(std::memory_order_relaxed) != 0)
        initAvx(*this);
    else
        initSse(*this);
}

int DspOps::decideAvx2(unsigned leaf1Ecx, unsigned long long xcr0, unsigned leaf7Ebx,
                       unsigned extendedLeaf1Ecx) noexcept
{
    constexpr unsigned fmaMovbeOsxsave = 0x8401000;  // ECX bits 12, 22, 27
    constexpr unsigned long long sseAndAvxState = 6; // XCR0 bits 1, 2
    constexpr unsigned bmi1Avx2Bmi2 = 0x128;         // EBX bits 3, 5, 8
    constexpr unsigned lzcnt = 1u << 5;
    if ((leaf1Ecx & fmaMovbeOsxsave) != fmaMovbeOsxsave)
        return 0;
    // An xcr0 of 3 has bit 1 but not bit 2: the system does not save the 256-bit registers, so AVX
    // is refused.
    if ((xcr0 & sseAndAvxState) != sseAndAvxState)
        return 0;
    if ((leaf7Ebx & bmi1Avx2Bmi2) != bmi1Avx2Bmi2)
        return 0;
    return (extendedLeaf1Ecx & lzcnt) != 0 ? 1 : 0;
}

int DspOps::hasAvx2() noexcept
{
    const unsigned leaf1Ecx = Platform::cpuid(1).ecx;
    // XGETBV may only run once OSXSAVE is known to be set.
    const unsigned long long xcr0 = (leaf1Ecx & (1u << 27)) != 0 ? Platform::xgetbv0() : 0;
    return decideAvx2(leaf1Ecx, xcr0, Platform::cpuid(7, 0).ebx, Platform::cpuid(0x80000001u).ecx);
}

int DspOps::cachedProcessorTest() noexcept
{
    return kernelSetCache.load(std::memory_order_relaxed);
}

void DspOps::setCachedProcessorTest(int value) noexcept
{
    kernelSetCache.store(value, std::memory_order_relaxed);
    // Both caches change together so that FirFilter follows the same choice; -1 makes the next
    // construction test again.
    firPathCache.store(value, std::memory_order_relaxed);
}

} // namespace QLN
