#pragma once

#include <cstdint>

namespace QLN::Platform
{

struct CpuidRegisters
{
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

/** Runs CPUID for a leaf and sub-leaf. Leaves above the processor's maximum (basic or extended)
    read as all zero bits instead of the undefined values the instruction would return. */
CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subLeaf = 0) noexcept;

/** XGETBV of register 0 (the state components the operating system saves); 0 when the processor
    does not enable XGETBV (OSXSAVE clear). */
std::uint64_t xgetbv0() noexcept;

/** The SSE control and status register of the calling thread. */
std::uint32_t readMxcsr() noexcept;
void writeMxcsr(std::uint32_t value) noexcept;

} // namespace QLN::Platform
