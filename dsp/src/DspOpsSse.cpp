#include "Kernels.h"
#include "SimdVectors.h"
#include "dsp/DspOps.h"
#include "platform/Cpu.h"

namespace QLN
{

void setFlushToZeroAndDenormalsAreZero() noexcept
{
    constexpr std::uint32_t flushToZero = 0x8000, denormalsAreZero = 0x40;
    Platform::writeMxcsr(Platform::readMxcsr() | flushToZero);
    Platform::writeMxcsr(Platform::readMxcsr() | denormalsAreZero);
}

void DspOps::initSse(DspOps& ops) noexcept
{
    setFlushToZeroAndDenormalsAreZero();
    kernels::fill<simd::Sse>(ops);
}

} // namespace QLN
