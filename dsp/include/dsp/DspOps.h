#pragma once

#include <cstddef>

namespace QLN
{

/** The engine's six element-wise block kernels, reached through a table of function pointers that
    every user embeds by value. Construction picks the 256-bit AVX set when the processor and the
    operating system support the AVX2 generation, otherwise the 128-bit SSE set. It leaves the
    constructing thread's floating-point mode alone: processing sets flush-to-zero and
    denormals-are-zero only while it runs (DenormalGuard.h).

    Arrays need no alignment; out may be the same array as an input (not a partly overlapping one).
    Both sets give bit-identical results. */
struct DspOps
{
    void (*multiply)(const float* a, const float* b, float* out, std::size_t n) = nullptr;
    void (*scale)(const float* in, float gain, float* out, std::size_t n) = nullptr;
    void (*add)(const float* a, const float* b, float* out, std::size_t n) = nullptr;
    void (*offset)(const float* in, float value, float* out, std::size_t n) = nullptr;
    void (*scaleAdd)(const float* in, float gain, const float* addend, float* out, std::size_t n) = nullptr;
    /** True when every |in[i]| <= 1.5848933e-5 (-96 dBFS); NaN samples count as silent. */
    bool (*isSilent)(const float* in, std::size_t n) = nullptr;

    DspOps() noexcept;

    /** The processor test: 1 when the AVX set may run, else 0. */
    static int hasAvx2() noexcept;

    /** Decides the processor test from the four register values it reads: CPUID leaf 1 ECX, XCR0,
        CPUID leaf 7 EBX and CPUID leaf 0x80000001 ECX. */
    static int decideAvx2(unsigned leaf1Ecx, unsigned long long xcr0, unsigned leaf7Ebx,
                          unsigned extendedLeaf1Ecx) noexcept;

    static void initSse(DspOps& ops) noexcept;
    static void initAvx(DspOps& ops) noexcept;

    /** The cached result of the processor test (-1 untested, 0 SSE, 1 AVX) that every later DspOps
        and FirFilter construction uses. Tests set it to run both sets on one machine. */
    static int cachedProcessorTest() noexcept;
    static void setCachedProcessorTest(int value) noexcept;
};

/** Level below which a block counts as silent: 10^(-96/20). */
inline constexpr float kSilenceThreshold = 1.5848933e-5f;

} // namespace QLN
