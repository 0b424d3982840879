#include "blocks/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <vector>

namespace QLN
{

namespace
{
constexpr int kPhases = 64;
constexpr double kBaseHalfWidth = 16.0; // zero crossings each side at scale 1: 32 taps
constexpr double kKaiserBeta = 7.0;
constexpr int kStepsPerOctave = 32;
constexpr int kOctaves = 2; // scales 1 down to 1/4
constexpr int kTableCount = kStepsPerOctave * kOctaves + 1;
constexpr double kMinRate = 1.0 / 256.0;
constexpr double kMaxRate = 256.0;
constexpr double kPi = 3.14159265358979323846;

/** The modified Bessel function of the first kind, order 0 (its power series). */
double besselI0(double x)
{
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k)
    {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

/** One output frame of channels planes x (each at its first tap): the taps of the phase interpolated by f
    and applied in the same pass. Two planes share the taps. */
template <int planes>
void applySse(const float* row, const float* step, float f, const float* const* x, int taps,
              float* out) noexcept
{
    const __m128 fv = _mm_set1_ps(f);
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    const float* x0 = x[0];
    const float* x1 = planes == 2 ? x[1] : x[0];
    for (int j = 0; j < taps; j += 4)
    {
        const __m128 c = _mm_add_ps(_mm_loadu_ps(row + j), _mm_mul_ps(fv, _mm_loadu_ps(step + j)));
        a0 = _mm_add_ps(a0, _mm_mul_ps(c, _mm_loadu_ps(x0 + j)));
        if (planes == 2)
            a1 = _mm_add_ps(a1, _mm_mul_ps(c, _mm_loadu_ps(x1 + j)));
    }
    for (__m128* a : {&a0, &a1})
    {
        *a = _mm_add_ps(*a, _mm_movehl_ps(*a, *a));
        *a = _mm_add_ss(*a, _mm_shuffle_ps(*a, *a, 1));
    }
    out[0] = _mm_cvtss_f32(a0);
    if (planes == 2)
        out[1] = _mm_cvtss_f32(a1);
}

// Only this kernel uses 256-bit and fused multiply-add instructions; it runs only after the processor test
// said so.
template <int planes>
__attribute__((target("avx2,fma"))) void applyAvx(const float* row, const float* step, float f,
                                                  const float* const* x, int taps, float* out) noexcept
{
    const __m256 fv = _mm256_set1_ps(f);
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    const float* x0 = x[0];
    const float* x1 = planes == 2 ? x[1] : x[0];
    int j = 0;
    for (; j + 8 <= taps; j += 8)
    {
        const __m256 c = _mm256_fmadd_ps(fv, _mm256_loadu_ps(step + j), _mm256_loadu_ps(row + j));
        a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x0 + j), a0);
        if (planes == 2)
            a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(x1 + j), a1);
    }
    __m128 b0 = _mm_add_ps(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1));
    __m128 b1 = _mm_add_ps(_mm256_castps256_ps128(a1), _mm256_extractf128_ps(a1, 1));
    if (j < taps)
    {
        const __m128 c =
            _mm_fmadd_ps(_mm256_castps256_ps128(fv), _mm_loadu_ps(step + j), _mm_loadu_ps(row + j));
        b0 = _mm_fmadd_ps(c, _mm_loadu_ps(x0 + j), b0);
        if (planes == 2)
            b1 = _mm_fmadd_ps(c, _mm_loadu_ps(x1 + j), b1);
    }
    for (__m128* b : {&b0, &b1})
    {
        *b = _mm_add_ps(*b, _mm_movehl_ps(*b, *b));
        *b = _mm_add_ss(*b, _mm_shuffle_ps(*b, *b, 1));
    }
    out[0] = _mm_cvtss_f32(b0);
    if (planes == 2)
        out[1] = _mm_cvtss_f32(b1);
}
} // namespace

struct PolyphaseResampler::Table
{
    int taps = 0;
    /** kPhases rows of 2 x taps floats: the phase's taps, then the step to the next phase's taps. */
    std::vector<float> rows;
};

struct PolyphaseResampler::Tables
{
    Table table[kTableCount];

    Tables()
    {
        const double i0Beta = besselI0(kKaiserBeta);
        for (int m = 0; m < kTableCount; ++m)
        {
            const double scale = std::exp2(-static_cast<double>(m) / kStepsPerOctave);
            const double halfWidth = kBaseHalfWidth / scale;
            int taps = 2 * static_cast<int>(std::ceil(halfWidth - 1e-9));
            taps = std::min((taps + 3) / 4 * 4, kMaxTaps);
            const int half = taps / 2;
            // Rows for phases 0 .. kPhases (the last one only for the steps), each summing to 1.
            std::vector<double> plain(static_cast<std::size_t>((kPhases + 1) * taps));
            for (int p = 0; p <= kPhases; ++p)
            {
                double* row = &plain[static_cast<std::size_t>(p * taps)];
                double sum = 0.0;
                for (int j = 0; j < taps; ++j)
                {
                    // Tap j reads input frame position - half + 1 + j; t is the output's distance from it.
                    const double t = static_cast<double>(p) / kPhases + half - 1 - j;
                    double h = 0.0;
                    if (std::abs(t) < halfWidth)
                    {
                        const double x = scale * t;
                        double sinc = 1.0;
                        if (m == 0 && t == std::floor(t))
                            sinc = t == 0.0 ? 1.0 : 0.0; // exact zeros: phase 0 at scale 1 is an impulse
                        else if (x != 0.0)
                            sinc = std::sin(kPi * x) / (kPi * x);
                        const double r = t / halfWidth;
                        h = scale * sinc * besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) /
                            i0Beta;
                    }
                    row[j] = h;
                    sum += h;
                }
                for (int j = 0; j < taps; ++j)
                    row[j] /= sum;
            }
            Table& out = table[m];
            out.taps = taps;
            out.rows.assign(static_cast<std::size_t>(kPhases * 2 * taps), 0.0f);
            for (int p = 0; p < kPhases; ++p)
            {
                const double* row = &plain[static_cast<std::size_t>(p * taps)];
                const double* next = row + taps;
                float* dst = &out.rows[static_cast<std::size_t>(p * 2 * taps)];
                for (int j = 0; j < taps; ++j)
                {
                    dst[j] = static_cast<float>(row[j]);
                    dst[taps + j] = static_cast<float>(next[j] - row[j]);
                }
            }
        }
    }
};

PolyphaseResampler::PolyphaseResampler(int numChannels) : channels(numChannels)
{
    if (channels < 1)
        return;
    static const Tables shared;
    tables = &shared;
    const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    applyOne = wide ? &applyAvx<1> : &applySse<1>;
    applyTwo = wide ? &applyAvx<2> : &applySse<2>;
    history.reset(new float[static_cast<std::size_t>(channels) * kBufferFrames]);
    table = &tables->table[0];
    tableRate = 1.0;
    reset();
}

PolyphaseResampler::~PolyphaseResampler() = default;

void PolyphaseResampler::reset() noexcept
{
    if (!history)
        return;
    for (int c = 0; c < channels; ++c)
        std::fill_n(history.get() + static_cast<std::size_t>(c) * kBufferFrames, kHistoryFrames, 0.0f);
    position = kHistoryFrames;
    fraction = 0.0;
    bufferEnd = kHistoryFrames;
    endIndex = 0;
    inputEnded = false;
    pending = nullptr;
    pendingFrames = 0;
}

const PolyphaseResampler::Table& PolyphaseResampler::tableFor(double rate) noexcept
{
    if (rate != tableRate)
    {
        tableRate = rate;
        int m = 0;
        if (rate > 1.0)
            m = std::min(static_cast<int>(std::ceil(std::log2(rate) * kStepsPerOctave - 1e-9)),
                         kTableCount - 1);
        table = &tables->table[m];
    }
    return *table;
}

void PolyphaseResampler::compact() noexcept
{
    // A position that has run past the input held (rates far above 1) drops all of it.
    const long from = std::min(position - kHistoryFrames, bufferEnd);
    if (from <= 0)
        return;
    const long keep = bufferEnd - from;
    for (int c = 0; c < channels; ++c)
    {
        float* plane = history.get() + static_cast<std::size_t>(c) * kBufferFrames;
        std::memmove(plane, plane + from, sizeof(float) * static_cast<std::size_t>(keep));
    }
    position -= from;
    bufferEnd -= from;
    endIndex -= from;
}

bool PolyphaseResampler::fillTo(long ahead, Fetch fetch, void* context) noexcept
{
    while (bufferEnd <= position + ahead) // compacting moves the position
    {
        if (bufferEnd == kBufferFrames)
            compact();
        const long room = kBufferFrames - bufferEnd;
        if (inputEnded)
        {
            for (int c = 0; c < channels; ++c)
                std::fill_n(history.get() + static_cast<std::size_t>(c) * kBufferFrames + bufferEnd, room,
                            0.0f);
            bufferEnd += room;
            continue;
        }
        if (pendingFrames == 0)
        {
            const float* data = nullptr;
            const long got = fetch(context, &data);
            if (got < 0)
                return false;
            if (got == 0 || data == nullptr)
            {
                inputEnded = true;
                endIndex = bufferEnd;
                continue;
            }
            pending = data;
            pendingFrames = got;
        }
        const long n = std::min(room, pendingFrames);
        for (int c = 0; c < channels; ++c)
        {
            float* dst = history.get() + static_cast<std::size_t>(c) * kBufferFrames + bufferEnd;
            const float* src = pending + c;
            for (long i = 0; i < n; ++i)
            {
                const float v = src[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)];
                dst[i] = std::isfinite(v) ? v : 0.0f;
            }
        }
        pending += static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        pendingFrames -= n;
        bufferEnd += n;
    }
    return true;
}

long PolyphaseResampler::read(double rate, float* out, long frames, Fetch fetch, void* context) noexcept
{
    if (!history || frames <= 0 || !(rate >= kMinRate && rate <= kMaxRate))
        return 0;
    if (inputEnded && position >= endIndex)
        reset(); // the last stream is over: this read starts a new one
    const Table& t = tableFor(rate);
    const int taps = t.taps;
    const long half = taps / 2;
    const std::size_t stride = static_cast<std::size_t>(channels);
    long written = 0;
    while (written < frames)
    {
        if (inputEnded && position >= endIndex)
            break;
        if (position + half >= bufferEnd && !fillTo(half, fetch, context))
            break;
        if (inputEnded && position >= endIndex)
            break;
        float* o = out + static_cast<std::size_t>(written) * stride;
        if (fraction == 0.0 && rate == 1.0)
        {
            // The filter's phase 0 at rate 1 is a unit impulse.
            for (int c = 0; c < channels; ++c)
                o[c] =
                    history[static_cast<std::size_t>(c) * kBufferFrames + static_cast<std::size_t>(position)];
        }
        else
        {
            const double phase = fraction * kPhases;
            const int p = std::min(static_cast<int>(phase), kPhases - 1);
            const float f = static_cast<float>(phase - p);
            const float* row =
                t.rows.data() + static_cast<std::size_t>(p) * 2 * static_cast<std::size_t>(taps);
            const long first = position - half + 1;
            // Two planes at a time share the interpolated taps.
            for (int c = 0; c < channels; c += 2)
            {
                const float* plane = history.get() + static_cast<std::size_t>(c) * kBufferFrames + first;
                const float* planes[2] = {plane, c + 1 < channels ? plane + kBufferFrames : plane};
                (c + 1 < channels ? applyTwo : applyOne)(row, row + taps, f, planes, taps, o + c);
            }
        }
        ++written;
        fraction += rate;
        const long whole = static_cast<long>(fraction); // fraction >= 0
        position += whole;
        fraction -= static_cast<double>(whole);
    }
    return written;
}

} // namespace QLN
