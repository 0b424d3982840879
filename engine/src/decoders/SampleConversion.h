#pragma once

#include <cstdint>
#include <cstring>

namespace QLN::samples
{

/** The 24-bit scale of the engine's decoders: the single-precision value with bit pattern 0x34000001
    (1/8388607 rounded), so that 0x7FFFFF decodes to exactly 1.0. */
inline float int24Scale() noexcept
{
    const std::uint32_t bits = 0x34000001u;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return scale;
}

/** Little-endian integers of type T to floats, each multiplied by scale. */
template <typename T>
void scaledToFloat(const std::uint8_t* in, float* out, std::uint64_t count, float scale) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        T v;
        std::memcpy(&v, in + sizeof(T) * i, sizeof(T));
        out[i] = static_cast<float>(v) * scale;
    }
}

/** Little-endian sample bytes to floats: int16 / 32768, packed 24-bit x int24Scale(), 24-bit values in
    int32 x int24Scale(), int32 / 2^31, float32 as is. count is in samples. */
inline void int16ToFloat(const std::uint8_t* in, float* out, std::uint64_t count) noexcept
{
    scaledToFloat<std::int16_t>(in, out, count, 1.0f / 32768.0f);
}

inline void packed24ToFloat(const std::uint8_t* in, float* out, std::uint64_t count) noexcept
{
    const float scale = int24Scale();
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::uint8_t* b = in + 3 * i;
        const std::uint32_t u = static_cast<std::uint32_t>(b[0]) << 8 |
                                static_cast<std::uint32_t>(b[1]) << 16 |
                                static_cast<std::uint32_t>(b[2]) << 24;
        out[i] = static_cast<float>(static_cast<std::int32_t>(u) >> 8) * scale;
    }
}

inline void int24In32ToFloat(const std::uint8_t* in, float* out, std::uint64_t count) noexcept
{
    scaledToFloat<std::int32_t>(in, out, count, int24Scale());
}

inline void int32ToFloat(const std::uint8_t* in, float* out, std::uint64_t count) noexcept
{
    scaledToFloat<std::int32_t>(in, out, count, 1.0f / 2147483648.0f);
}

inline void float32Copy(const std::uint8_t* in, float* out, std::uint64_t count) noexcept
{
    std::memcpy(out, in, static_cast<std::size_t>(count) * 4);
}

} // namespace QLN::samples
