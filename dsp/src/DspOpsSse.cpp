#include "Kernels.h"
#include "dsp/DspOps.h"
#include "platform/Cpu.h"

#include <xmmintrin.h>

namespace QLN
{
namespace
{

struct Sse
{
    static constexpr std::size_t lanes = 4;
    static __m128 load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) noexcept { _mm_storeu_ps(p, v); }
    static __m128 broadcast(float x) noexcept { return _mm_set1_ps(x); }
    static __m128 mul(__m128 a, __m128 b) noexcept { return _mm_mul_ps(a, b); }
    static __m128 add(__m128 a, __m128 b) noexcept { return _mm_add_ps(a, b); }
};

} // namespace

void setFlushToZeroAndDenormalsAreZero() noexcept
{
    constexpr std::uint32_t flushToZero = 0x8000, denormalsAreZero = 0x40;
    Platform::writeMxcsr(Platform::readMxcsr() | flushToZero);
    Platform::writeMxcsr(Platform::readMxcsr() | denormalsAreZero);
}

void DspOps::initSse(DspOps& ops) noexcept
{
    setFlushToZeroAndDenormalsAreZero();
    ops.multiply = kernels::multiply<Sse>;
    ops.scale = kernels::scale<Sse>;
    ops.add = kernels::add<Sse>;
    ops.offset = kernels::offset<Sse>;
    ops.scaleAdd = kernels::scaleAdd<Sse>;
    ops.isSilent = kernels::isSilent;
}

} // namespace QLN
