#include "dsp/VectorMath.h"

#include "geometry/Vector3.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace QLN
{

namespace
{

// Process-wide generator state. Several threads may draw from it; each call advances it atomically
// over the whole run of values it produced.
std::atomic<std::uint32_t> noiseState{1u};

/** Sum over c < n of a[c] * b[c * bStride]: four partial sums over the columns in groups of four,
    combined as (s0 + s1) + (s2 + s3), then the remaining columns added one by one. Every path of
    matrixVector and matrixMultiply forms its sums this way. */
inline float groupedDot(const float* a, const float* b, std::ptrdiff_t bStride, int n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int c = 0;
    for (; c + 4 <= n; c += 4)
    {
        s0 += a[c] * b[c * bStride];
        s1 += a[c + 1] * b[(c + 1) * bStride];
        s2 += a[c + 2] * b[(c + 2) * bStride];
        s3 += a[c + 3] * b[(c + 3) * bStride];
    }
    float sum = (s0 + s1) + (s2 + s3);
    for (; c < n; ++c)
        sum += a[c] * b[c * bStride];
    return sum;
}

#if defined(__SSE__)
inline bool aligned16(const void* p) noexcept
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

/** Four rows at a time; lane k of each accumulator is partial sum k of its row, so after the
    transpose the lanes add up in the same grouping as groupedDot. Needs cols % 4 == 0 and 16-byte
    aligned out, m and v. */
void matrixVectorAligned(float* out, const float* m, const float* v, int rows, int cols) noexcept
{
    const std::ptrdiff_t stride = cols;
    int r = 0;
    for (; r + 4 <= rows; r += 4)
    {
        const float* row0 = m + r * stride;
        const float* row1 = row0 + stride;
        const float* row2 = row1 + stride;
        const float* row3 = row2 + stride;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int c = 0; c < cols; c += 4)
        {
            const __m128 x = _mm_load_ps(v + c);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(row0 + c), x));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(row1 + c), x));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(row2 + c), x));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(row3 + c), x));
        }
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _mm_store_ps(out + r, _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)));
    }
    for (; r < rows; ++r)
        out[r] = groupedDot(m + r * stride, v, 1, cols);
}
#endif

} // namespace

void matrixVector(float* out, const float* m, const float* v, int rows, int cols) noexcept
{
#if defined(__SSE__)
    if (cols > 0 && cols % 4 == 0 && aligned16(out) && aligned16(m) && aligned16(v))
    {
        matrixVectorAligned(out, m, v, rows, cols);
        return;
    }
#endif
    const std::ptrdiff_t stride = cols;
    for (int r = 0; r < rows; ++r)
        out[r] = groupedDot(m + r * stride, v, 1, cols);
}

void matrixPoint(float* out3, const float* m, const Vector3* p, int rows, int cols) noexcept
{
    // The point has three coordinates: columns beyond the third have nothing to multiply and rows
    // beyond the third are not wanted. Results for missing rows are 0.
    const float v[3] = {p->x, p->y, p->z};
    const int usedCols = std::clamp(cols, 0, 3);
    const std::ptrdiff_t stride = cols;
    for (int r = 0; r < 3; ++r)
        out3[r] = r < rows ? groupedDot(m + r * stride, v, 1, usedCols) : 0.0f;
}

void matrixMultiply(float* out, const float* a, const float* b, int rowsA, int inner, int colsB) noexcept
{
    // Element (i, j) is row i of a times column j of b in matrixVector's grouping; reading the column
    // with a stride gives the same sums as gathering it, without scratch memory.
    const std::ptrdiff_t strideA = inner;
    const std::ptrdiff_t strideB = colsB;
    for (int i = 0; i < rowsA; ++i)
        for (int j = 0; j < colsB; ++j)
            out[i * strideB + j] = groupedDot(a + i * strideA, b + j, strideB, inner);
}

void transposeInPlace(float* m, int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const std::ptrdiff_t nr = rows, nc = cols;
    if (rows == cols)
    {
        for (std::ptrdiff_t r = 0; r < nr; ++r)
            for (std::ptrdiff_t c = r + 1; c < nc; ++c)
                std::swap(m[r * nc + c], m[c * nc + r]);
        return;
    }
    std::vector<float> t(static_cast<std::size_t>(nr * nc));
    for (std::ptrdiff_t r = 0; r < nr; ++r)
        for (std::ptrdiff_t c = 0; c < nc; ++c)
            t[static_cast<std::size_t>(c * nr + r)] = m[r * nc + c];
    std::copy(t.begin(), t.end(), m);
}

void gatherStrided(float* dst, const float* src, int n, int stride, int offset) noexcept
{
    if (n <= 0)
        return;
    const float* s = src + offset;
    const std::ptrdiff_t st = stride;
    const int head = n % 4;
    int i = 0;
    for (; i < head; ++i)
        dst[i] = s[i * st];
    for (; i < n; i += 4)
    {
        dst[i] = s[i * st];
        dst[i + 1] = s[(i + 1) * st];
        dst[i + 2] = s[(i + 2) * st];
        dst[i + 3] = s[(i + 3) * st];
    }
}

void scatterStrided(float* dst, const float* src, int n, int stride, int offset) noexcept
{
    if (n <= 0)
        return;
    float* d = dst + offset;
    const std::ptrdiff_t st = stride;
    const int head = n % 4;
    int i = 0;
    for (; i < head; ++i)
        d[i * st] = src[i];
    for (; i < n; i += 4)
    {
        d[i * st] = src[i];
        d[(i + 1) * st] = src[i + 1];
        d[(i + 2) * st] = src[i + 2];
        d[(i + 3) * st] = src[i + 3];
    }
}

float nextUniform2To4(unsigned& state) noexcept
{
    state *= 663608941u;
    const std::uint32_t bits = (static_cast<std::uint32_t>(state) >> 9) | 0x40000000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void resetNoiseGenerator() noexcept
{
    noiseState.store(1u, std::memory_order_relaxed);
}

void fillNoise(float* out, int n) noexcept
{
    if (n <= 0)
        return;
    std::uint32_t start = noiseState.load(std::memory_order_relaxed);
    unsigned s;
    do
    {
        s = start;
        for (int i = 0; i < n; ++i)
            out[i] = nextUniform2To4(s) - 3.0f;
    } while (!noiseState.compare_exchange_weak(start, s, std::memory_order_relaxed));
}

void fillAntiDenormal(float* out, int n) noexcept
{
    if (n <= 0)
        return;
    fillNoise(out, n);
    for (int i = 0; i < n; ++i)
        out[i] = std::abs(out[i]) + 0.9f;
    for (int i = 1; i < (n & ~1); i += 2)
        out[i] = -out[i];
    for (int i = 0; i < n; ++i)
        out[i] = (out[i] + 1.1f) * 5e-16f;
}

float fastExp(float x) noexcept
{
    float p = ((5.949053e-6f * x + 0.00048274797f) * x + 0.031261317f) * x + 0.99999636f;
    for (int i = 0; i < 5; ++i)
        p *= p;
    return p;
}

} // namespace QLN
