#include "blocks/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <new>
#include <vector>

namespace QLN
{

namespace
{
constexpr int kPhaseBits = 6;
constexpr int kPhases = 1 << kPhaseBits;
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

/** Writes the n <= 4 sums of r (frames first .. first + 3) to out, stride floats apart. */
inline void storeSums(__m128 r, float* out, std::size_t stride, int first, int n) noexcept
{
    float y[4];
    _mm_storeu_ps(y, r);
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(first + i) * stride] = y[i];
}

/** count output frames of one or two planes, four at a time: for frame i, rows[i] holds its phase's taps,
    followed by the step to the next phase's taps, f[i] the fraction between the two, and first[i] the index
    of the first input sample under the filter in plane (the second plane, if any, is planeStride further
    on). The arrays hold count rounded up to whole groups of four. The taps are interpolated once for both
    planes; frame i of plane p goes to out[i * stride + p]. Every frame is summed in the same order,
    whichever other frames share its group. */
template <int planes>
void applySse(const float* const* rows, const float* f, const long* first, int count, const float* plane,
              long planeStride, int taps, float* out, std::size_t stride) noexcept
{
    for (int g = 0; g < count; g += 4)
    {
        __m128 acc[planes][4];
        __m128 fv[4];
        const float* x[4];
        for (int i = 0; i < 4; ++i)
        {
            fv[i] = _mm_set1_ps(f[g + i]);
            x[i] = plane + first[g + i];
            for (int p = 0; p < planes; ++p)
                acc[p][i] = _mm_setzero_ps();
        }
        for (int j = 0; j < taps; j += 4)
            for (int i = 0; i < 4; ++i)
            {
                const float* row = rows[g + i];
                const __m128 c =
                    _mm_add_ps(_mm_loadu_ps(row + j), _mm_mul_ps(fv[i], _mm_loadu_ps(row + taps + j)));
                for (int p = 0; p < planes; ++p)
                    acc[p][i] =
                        _mm_add_ps(acc[p][i], _mm_mul_ps(c, _mm_loadu_ps(x[i] + p * planeStride + j)));
            }
        const int n = std::min(4, count - g);
        for (int p = 0; p < planes; ++p)
        {
            __m128 a0 = acc[p][0], a1 = acc[p][1], a2 = acc[p][2], a3 = acc[p][3];
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            storeSums(_mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)), out + p, stride, g, n);
        }
    }
}

// Only this kernel uses 256-bit and fused multiply-add instructions; it runs only after the processor test
// said so. The tap count is a multiple of 8.
template <int planes>
__attribute__((target("avx2,fma"))) void applyAvx(const float* const* rows, const float* f, const long* first,
                                                  int count, const float* plane, long planeStride, int taps,
                                                  float* out, std::size_t stride) noexcept
{
    for (int g = 0; g < count; g += 4)
    {
        __m256 acc[planes][4];
        __m256 fv[4];
        const float* x[4];
        for (int i = 0; i < 4; ++i)
        {
            fv[i] = _mm256_set1_ps(f[g + i]);
            x[i] = plane + first[g + i];
            for (int p = 0; p < planes; ++p)
                acc[p][i] = _mm256_setzero_ps();
        }
        for (int j = 0; j < taps; j += 8)
            for (int i = 0; i < 4; ++i)
            {
                const float* row = rows[g + i];
                const __m256 c =
                    _mm256_fmadd_ps(fv[i], _mm256_loadu_ps(row + taps + j), _mm256_loadu_ps(row + j));
                for (int p = 0; p < planes; ++p)
                    acc[p][i] = _mm256_fmadd_ps(c, _mm256_loadu_ps(x[i] + p * planeStride + j), acc[p][i]);
            }
        const int n = std::min(4, count - g);
        for (int p = 0; p < planes; ++p)
        {
            // Lanes 0-3 of each half: the four frames' partial sums; then the halves added.
            const __m256 s =
                _mm256_hadd_ps(_mm256_hadd_ps(acc[p][0], acc[p][1]), _mm256_hadd_ps(acc[p][2], acc[p][3]));
            const __m128 r = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
            if (n == 4 && stride == 1)
                _mm_storeu_ps(out + g, r);
            else
                storeSums(r, out + p, stride, g, n);
        }
    }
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
            taps = std::min((taps + 7) / 8 * 8, kMaxTaps); // whole 256-bit vectors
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
    fraction = 0;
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
            // Written so that it vectorises: a NaN fails the comparison as well.
            if (channels == 1)
                for (long i = 0; i < n; ++i)
                    dst[i] = std::fabs(src[i]) <= std::numeric_limits<float>::max() ? src[i] : 0.0f;
            else
                for (long i = 0; i < n; ++i)
                {
                    const float v = src[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)];
                    dst[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f;
                }
        }
        pending += static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        pendingFrames -= n;
        bufferEnd += n;
    }
    return true;
}

void PolyphaseResampler::forceNarrow() noexcept
{
    applyOne = &applySse<1>;
    applyTwo = &applySse<2>;
}

long PolyphaseResampler::read(double rate, float* out, long frames, Fetch fetch, void* context) noexcept
{
    if (!history || frames <= 0 || !(rate >= kMinRate && rate <= kMaxRate))
        return 0;
    if (inputEnded && position >= endIndex)
        reset(); // the last stream is over: this read starts a new one
    const Table& t = tableFor(rate);
    const long half = t.taps / 2;
    const auto step = static_cast<std::uint64_t>(rate * static_cast<double>(kOne) + 0.5);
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
        // The output frames whose filters lie within the input held (and before its end): at least one.
        const long limit = inputEnded ? std::min(bufferEnd - half, endIndex) : bufferEnd - half;
        float* o = out + static_cast<std::size_t>(written) * stride;
        if (step == kOne && fraction == 0)
        {
            // The filter's phase 0 at rate 1 is a unit impulse: the output is the input.
            const long n = std::min(frames - written, limit - position);
            for (int c = 0; c < channels; ++c)
            {
                const float* plane = history.get() + static_cast<std::size_t>(c) * kBufferFrames + position;
                for (long i = 0; i < n; ++i)
                    o[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c)] = plane[i];
            }
            position += n;
            written += n;
        }
        else
        {
            written += render(t, step, limit, o, frames - written);
        }
    }
    return written;
}

long PolyphaseResampler::render(const Table& t, std::uint64_t step, long limit, float* out,
                                long frames) noexcept
{
    const int taps = t.taps;
    const long half = taps / 2;
    const std::size_t stride = static_cast<std::size_t>(channels);
    constexpr int kPhaseShift = kFractionBits - kPhaseBits;
    constexpr std::uint64_t kWithinPhase = (std::uint64_t{1} << kPhaseShift) - 1;
    constexpr float kPerPhase = 1.0f / static_cast<float>(std::uint64_t{1} << kPhaseShift);
    // The phases of up to kRun frames first, then the frames of every plane from them.
    constexpr int kRun = 64;
    const float* rows[kRun];
    float f[kRun];
    long first[kRun];
    long at = position;
    std::uint64_t part = fraction;
    long written = 0;
    while (written < frames && at < limit)
    {
        int n = 0;
        do
        {
            rows[n] = t.rows.data() +
                      static_cast<std::size_t>(part >> kPhaseShift) * 2 * static_cast<std::size_t>(taps);
            f[n] = static_cast<float>(part & kWithinPhase) * kPerPhase;
            first[n] = at - half + 1;
            ++n;
            part += step;
            at += static_cast<long>(part >> kFractionBits);
            part &= kOne - 1;
        } while (n < kRun && written + n < frames && at < limit);
        // The last group of four is filled up with repeats of the run's first frame.
        for (int i = n; i % 4 != 0; ++i)
        {
            rows[i] = rows[0];
            f[i] = f[0];
            first[i] = first[0];
        }
        float* o = out + static_cast<std::size_t>(written) * stride;
        // Two planes at a time share the interpolated taps.
        for (int c = 0; c < channels; c += 2)
            (c + 1 < channels ? applyTwo : applyOne)(
                rows, f, first, n, history.get() + static_cast<std::size_t>(c) * kBufferFrames, kBufferFrames,
                taps, o + c, stride);
        written += n;
    }
    position = at;
    fraction = part;
    return written;
}

} // namespace QLN
