/*
 * Checks the clock, aligned allocation and processor wrappers against the real system, with no
 * fakes. The cases share no data, but the MXCSR one changes thread state and must put it back.
 */
#include "platform/AlignedAlloc.h"
#include "platform/Clock.h"
#include "platform/Cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace
{

TEST(Clock, IsMonotonicAndCountsNanoseconds)
{
    const auto a = QLN::Platform::monotonicNanoseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto b = QLN::Platform::monotonicNanoseconds();
    // sleep_for waits at least the 2 ms asked, so only a lower bound holds; a loaded machine may
    // take far longer.
    EXPECT_GE(b - a, 2'000'000);
}

TEST(AlignedAlloc, HonoursAlignmentForEverySize)
{
    // Size 0 must also give a usable pointer, and 1 and 3 are smaller than every alignment tried.
    for (std::size_t size : {0u, 1u, 3u, 16u, 1000u})
        for (std::size_t alignment : {16u, 32u, 64u})
        {
            void* p = QLN::Platform::alignedMalloc(size, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
            QLN::Platform::alignedFree(p);
        }
    QLN::Platform::alignedFree(nullptr);
}

TEST(Cpu, LeavesBeyondTheMaximumReadAsZero)
{
    const auto r = QLN::Platform::cpuid(0x7fffffffu);
    EXPECT_EQ(r.eax | r.ebx | r.ecx | r.edx, 0u);
    EXPECT_GT(QLN::Platform::cpuid(0).eax, 0u); // every x86-64 processor has leaf 1
}

TEST(Cpu, MxcsrRoundTripsOnThisThread)
{
    const std::uint32_t saved = QLN::Platform::readMxcsr();
    QLN::Platform::writeMxcsr(saved | 0x8000u);
    EXPECT_EQ(QLN::Platform::readMxcsr() & 0x8000u, 0x8000u);
    // Later tests on this thread would otherwise compute with the changed floating-point mode.
    QLN::Platform::writeMxcsr(saved);
    EXPECT_EQ(QLN::Platform::readMxcsr(), saved);
}

} // namespace
