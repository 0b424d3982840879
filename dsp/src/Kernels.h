#pragma once

#include "dsp/DspOps.h"

#include <cmath>
#include <cstddef>

// The element-wise kernels, written once over a vector type V of SimdVectors.h that provides
// load/store/broadcast/mul/add and its lane count. The SSE and AVX sets instantiate them in their
// own translation units (the AVX one compiled for that instruction set only).

// Everything here has internal linkage, so the copies compiled for different instruction sets can
// never be merged by the linker.
namespace QLN::kernels
{
namespace
{

template <typename V> void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes)
        V::store(out + i, V::mul(V::load(a + i), V::load(b + i)));
    for (; i < n; ++i)
        out[i] = a[i] * b[i];
}

template <typename V> void scale(const float* in, float gain, float* out, std::size_t n) noexcept
{
    const auto g = V::broadcast(gain);
    std::size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes)
        V::store(out + i, V::mul(g, V::load(in + i)));
    for (; i < n; ++i)
        out[i] = gain * in[i];
}

template <typename V> void add(const float* a, const float* b, float* out, std::size_t n) noexcept
{
    std::size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes)
        V::store(out + i, V::add(V::load(a + i), V::load(b + i)));
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

template <typename V> void offset(const float* in, float value, float* out, std::size_t n) noexcept
{
    const auto v = V::broadcast(value);
    std::size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes)
        V::store(out + i, V::add(v, V::load(in + i)));
    for (; i < n; ++i)
        out[i] = value + in[i];
}

// The product is rounded before the addition in both sets (the build forbids contraction).
template <typename V>
void scaleAdd(const float* in, float gain, const float* addend, float* out, std::size_t n) noexcept
{
    const auto g = V::broadcast(gain);
    std::size_t i = 0;
    for (; i + V::lanes <= n; i += V::lanes)
        V::store(out + i, V::add(V::mul(g, V::load(in + i)), V::load(addend + i)));
    for (; i < n; ++i)
        out[i] = gain * in[i] + addend[i];
}

// One sample at a time in both sets; NaN compares false and so counts as silent.
inline bool isSilent(const float* in, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(in[i]) > 1.5848933e-5f)
            return false;
    return true;
}

/** Stores the six kernels of the set over V in the table, in slot order. */
template <typename V> void fill(DspOps& ops) noexcept
{
    ops.multiply = multiply<V>;
    ops.scale = scale<V>;
    ops.add = add<V>;
    ops.offset = offset<V>;
    ops.scaleAdd = scaleAdd<V>;
    ops.isSilent = isSilent;
}

} // namespace
} // namespace QLN::kernels
