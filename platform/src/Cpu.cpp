/*
 * Wraps processor queries and the calling thread's MXCSR; xgetbv0 depends on cpuid to learn
 * whether its instruction may run.
 */
#include "platform/Cpu.h"

#include <cpuid.h>
#include <xmmintrin.h>

namespace QLN::Platform
{

CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subLeaf) noexcept
{
    CpuidRegisters r;
    // The top bit selects the range: leaf 7 is checked against the basic maximum, 0x80000004
    // against the extended one.
    const std::uint32_t maxLeaf = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (maxLeaf == 0 || leaf > maxLeaf)
        return r;
    __cpuid_count(leaf, subLeaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t xgetbv0() noexcept
{
    constexpr std::uint32_t osxsave = 1u << 27;
    if ((cpuid(1).ecx & osxsave) == 0)
        return 0; // XGETBV would fault
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

std::uint32_t readMxcsr() noexcept
{
    return _mm_getcsr();
}

void writeMxcsr(std::uint32_t value) noexcept
{
    _mm_setcsr(value);
}

} // namespace QLN::Platform
