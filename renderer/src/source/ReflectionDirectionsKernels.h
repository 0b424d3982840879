#pragma once

#include "core/VectorLanes.h"
#include "geometry/QLQuat.h"
#include "source/ReflectionDirections.h"

#include <algorithm>
#include <limits>

// relativePolarPosition() for several image sources at once, written once over the lane types of
// core/VectorLanes.h: the quaternion products in the order QLQuat computes them, and the arctangent
// of the C library (the classic single-precision algorithm: one of five reductions, an odd polynomial
// and the quadrant), step by step, so every lane gives relativePolarPosition()'s result bit for bit.
// Arguments the library treats apart (zeros, infinities, NaN, tiny or huge ratios, x = 1) are left to
// relativePolarPosition() itself. On request, the same directions as unit vectors in the ambiX frame
// as well, the same in every lane type. Internal linkage, as
// VectorLanes.h.
namespace QLN::directions
{
namespace
{

constexpr float kRadiansToDegrees = static_cast<float>(57.295779513082321);

constexpr float kAtanHigh[4] = {4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f};
constexpr float kAtanLow[4] = {5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f};
constexpr float kAtanTerms[11] = {3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f,
                                  -1.1111110449e-01f, 9.0908870101e-02f,  -7.6918758452e-02f,
                                  6.6610731184e-02f,  -5.8335702866e-02f, 4.9768779427e-02f,
                                  -3.6531571299e-02f, 1.6285819933e-02f};
constexpr float kPi = 3.1415927410e+00f;
constexpr float kPiLow = -8.7422776573e-08f;

template <class S> struct Arctangent
{
    using Vec = typename S::Vec;

    static Vec term(int i) noexcept { return S::broadcast(kAtanTerms[i]); }

    /** The entry of a table of the four reductions for each lane. */
    static Vec pick(const float (&table)[4], Vec below0, Vec below1, Vec below2) noexcept
    {
        return S::select(below0, S::broadcast(table[0]),
                         S::select(below1, S::broadcast(table[1]),
                                   S::select(below2, S::broadcast(table[2]), S::broadcast(table[3]))));
    }

    /** atan(t) for t >= 0 in every lane. */
    static Vec positive(Vec t) noexcept
    {
        const Vec one = S::broadcast(1.0f);
        const Vec below0 = S::lt(t, S::broadcast(0.6875f));
        const Vec below1 = S::lt(t, S::broadcast(1.1875f));
        const Vec below2 = S::lt(t, S::broadcast(2.4375f));
        const Vec small = S::lt(t, S::broadcast(0.4375f));
        // The reductions, (2t - 1) / (2 + t), (t - 1) / (t + 1), (t - 1.5) / (1 + 1.5t) and -1 / t, as one
        // division; below 0.4375 the argument itself.
        const Vec numerator =
            S::select(below0, S::sub(S::mul(S::broadcast(2.0f), t), one),
                      S::select(below1, S::sub(t, one),
                                S::select(below2, S::sub(t, S::broadcast(1.5f)), S::broadcast(-1.0f))));
        const Vec denominator =
            S::select(below0, S::add(S::broadcast(2.0f), t),
                      S::select(below1, S::add(t, one),
                                S::select(below2, S::add(one, S::mul(S::broadcast(1.5f), t)), t)));
        const Vec x = S::select(small, t, S::div(numerator, denominator));

        const Vec z = S::mul(x, x);
        const Vec w = S::mul(z, z);
        Vec odd = S::add(term(8), S::mul(w, term(10)));
        odd = S::add(term(6), S::mul(w, odd));
        odd = S::add(term(4), S::mul(w, odd));
        odd = S::add(term(2), S::mul(w, odd));
        odd = S::mul(z, S::add(term(0), S::mul(w, odd)));
        Vec even = S::add(term(7), S::mul(w, term(9)));
        even = S::add(term(5), S::mul(w, even));
        even = S::add(term(3), S::mul(w, even));
        even = S::mul(w, S::add(term(1), S::mul(w, even)));
        const Vec series = S::mul(x, S::add(odd, even));

        const Vec high = pick(kAtanHigh, below0, below1, below2);
        const Vec low = pick(kAtanLow, below0, below1, below2);
        const Vec reduced = S::sub(high, S::sub(S::sub(series, low), x));
        Vec result = S::select(small, S::sub(x, series), reduced);
        result = S::select(S::lt(t, S::broadcast(0x1p-29f)), t, result);
        return S::select(S::ge(t, S::broadcast(0x1p25f)), S::broadcast(kAtanHigh[3] + kAtanLow[3]), result);
    }

    /** The lanes in which atan2(y, x) takes the library's main path: both arguments normal, finite and
        not zero, x not 1, and y / x neither beyond 2^60 nor, for a negative x, below 2^-60 (the
        exponent difference is read off the bit patterns, as the library does). */
    static Vec ordinary(Vec y, Vec x) noexcept
    {
        const Vec ax = S::abs(x), ay = S::abs(y);
        const Vec smallest = S::broadcast(std::numeric_limits<float>::min());
        const Vec largest = S::broadcast(std::numeric_limits<float>::max());
        Vec ok = S::both(S::both(S::ge(ax, smallest), S::le(ax, largest)),
                         S::both(S::ge(ay, smallest), S::le(ay, largest)));
        ok = S::without(ok, S::eq(x, S::broadcast(1.0f)));
        ok = S::without(ok, S::bitsAbove(ay, ax, (61 << 23) - 1));
        return S::without(ok, S::both(S::lt(x, S::none()), S::bitsAbove(ax, ay, 60 << 23)));
    }

    /** atan2(y, x) in the lanes whose arguments are ordinary. */
    static Vec of(Vec y, Vec x) noexcept
    {
        const Vec z = positive(S::abs(S::div(y, x)));
        const Vec zero = S::none();
        const Vec right = S::select(S::lt(y, zero), S::negate(z), z);
        const Vec lowered = S::sub(z, S::broadcast(kPiLow));
        const Vec left =
            S::select(S::lt(y, zero), S::sub(lowered, S::broadcast(kPi)), S::sub(S::broadcast(kPi), lowered));
        return S::select(S::lt(x, zero), left, right);
    }
};

/** AmbixGains::write() for every lane, operation for operation: rows[acn][first + l] is the gain of
    lane l. */
template <class S>
void writeGains(typename S::Vec x, typename S::Vec y, typename S::Vec z, float* const* rows,
                int first) noexcept
{
    using Vec = typename S::Vec;
    const Vec xx = S::mul(x, x), yy = S::mul(y, y), zz = S::mul(z, z);
    const Vec xxMinusYy = S::sub(xx, yy);
    const Vec fiveZzMinusOne = S::sub(S::mul(S::broadcast(5.0f), zz), S::broadcast(1.0f));
    constexpr float kSqrt3 = 1.7320508075688772f;
    constexpr float kHalfSqrt3 = 0.8660254037844386f;
    constexpr float kSqrt15 = 3.872983346207417f;
    constexpr float kHalfSqrt15 = 1.9364916731037085f;
    constexpr float kSqrtFiveEighths = 0.7905694150420949f;
    constexpr float kSqrtThreeEighths = 0.6123724356957945f;
    S::store(rows[0] + first, S::broadcast(1.0f));
    S::store(rows[1] + first, y);
    S::store(rows[2] + first, z);
    S::store(rows[3] + first, x);
    S::store(rows[4] + first, S::mul(S::broadcast(kSqrt3), S::mul(x, y)));
    S::store(rows[5] + first, S::mul(S::broadcast(kSqrt3), S::mul(y, z)));
    S::store(rows[6] + first, S::sub(S::mul(S::broadcast(1.5f), zz), S::broadcast(0.5f)));
    S::store(rows[7] + first, S::mul(S::broadcast(kSqrt3), S::mul(x, z)));
    S::store(rows[8] + first, S::mul(S::broadcast(kHalfSqrt3), xxMinusYy));
    S::store(rows[9] + first,
             S::mul(S::broadcast(kSqrtFiveEighths), S::mul(y, S::sub(S::mul(S::broadcast(3.0f), xx), yy))));
    S::store(rows[10] + first, S::mul(S::broadcast(kSqrt15), S::mul(S::mul(x, y), z)));
    S::store(rows[11] + first, S::mul(S::broadcast(kSqrtThreeEighths), S::mul(y, fiveZzMinusOne)));
    S::store(rows[12] + first, S::mul(z, S::sub(S::mul(S::broadcast(2.5f), zz), S::broadcast(1.5f))));
    S::store(rows[13] + first, S::mul(S::broadcast(kSqrtThreeEighths), S::mul(x, fiveZzMinusOne)));
    S::store(rows[14] + first, S::mul(S::broadcast(kHalfSqrt15), S::mul(z, xxMinusYy)));
    S::store(rows[15] + first,
             S::mul(S::broadcast(kSqrtFiveEighths), S::mul(x, S::sub(xx, S::mul(S::broadcast(3.0f), yy)))));
}

template <class S>
void compute(const Reflection* list, int count, const Vector3& listener, const QLQuat& rotation, Aed* out,
             AmbixDirection* unit, bool angles, float* const* gainRows = nullptr,
             float* distances = nullptr) noexcept
{
    using Vec = typename S::Vec;
    const QLQuat c = rotation.conjugate();
    const QLQuat cc = c.conjugate();
    const Vec cw = S::broadcast(c.w), cx = S::broadcast(c.x), cy = S::broadcast(c.y), cz = S::broadcast(c.z);
    const Vec dw = S::broadcast(cc.w), dx = S::broadcast(cc.x), dy = S::broadcast(cc.y),
              dz = S::broadcast(cc.z);
    const Vec zero = S::none();
    const Vec degrees = S::broadcast(kRadiansToDegrees);

    for (int first = 0; first < count; first += S::count)
    {
        const int n = std::min(S::count, count - first);
        Vec vx, vy, vz;
        if (n == S::count)
        {
            // The positions straight from the records, then the offsets, as Vector3's difference forms them.
            static_assert(sizeof(Reflection) % sizeof(float) == 0, "records of whole floats");
            constexpr int stride = static_cast<int>(sizeof(Reflection) / sizeof(float));
            const Vector3& p = list[first].position;
            vx = S::sub(S::loadStrided(&p.x, stride), S::broadcast(listener.x));
            vy = S::sub(S::loadStrided(&p.y, stride), S::broadcast(listener.y));
            vz = S::sub(S::loadStrided(&p.z, stride), S::broadcast(listener.z));
        }
        else
        {
            float px[S::count], py[S::count], pz[S::count];
            for (int l = 0; l < S::count; ++l)
            {
                // Unused lanes take a harmless direction.
                const Vector3 p = l < n ? list[first + l].position - listener : Vector3{0.0f, 0.0f, 1.0f};
                px[l] = p.x;
                py[l] = p.y;
                pz[l] = p.z;
            }
            vx = S::load(px);
            vy = S::load(py);
            vz = S::load(pz);
        }

        // c * (v, 0), then times the conjugate of c: QLQuat's products term by term.
        const Vec aw =
            S::sub(S::sub(S::sub(S::mul(cw, zero), S::mul(cx, vx)), S::mul(cy, vy)), S::mul(cz, vz));
        const Vec ax =
            S::sub(S::add(S::add(S::mul(cw, vx), S::mul(cx, zero)), S::mul(cy, vz)), S::mul(cz, vy));
        const Vec ay =
            S::add(S::add(S::sub(S::mul(cw, vy), S::mul(cx, vz)), S::mul(cy, zero)), S::mul(cz, vx));
        const Vec az =
            S::add(S::sub(S::add(S::mul(cw, vz), S::mul(cx, vy)), S::mul(cy, vx)), S::mul(cz, zero));
        const Vec x = S::sub(S::add(S::add(S::mul(aw, dx), S::mul(ax, dw)), S::mul(ay, dz)), S::mul(az, dy));
        const Vec y = S::add(S::add(S::sub(S::mul(aw, dy), S::mul(ax, dz)), S::mul(ay, dw)), S::mul(az, dx));
        const Vec z = S::add(S::sub(S::add(S::mul(aw, dz), S::mul(ax, dy)), S::mul(ay, dx)), S::mul(az, dw));

        const Vec distance = S::sqrt(S::add(S::add(S::mul(x, x), S::mul(y, y)), S::mul(z, z)));
        const int used = (1 << n) - 1;
        int fast = used;
        if (distances != nullptr)
        {
            // Distances and gains alone, in whole groups of lanes.
            const Vec inverse = S::div(S::broadcast(1.0f), distance);
            S::store(distances + first, distance);
            writeGains<S>(S::mul(z, inverse), S::negate(S::mul(x, inverse)), S::mul(y, inverse), gainRows,
                          first);
            continue;
        }
        float ed[S::count];
        S::store(ed, distance);
        if (angles)
        {
            const Vec horizontal = S::sqrt(S::add(S::mul(z, z), S::mul(x, x)));
            Vec azimuth = S::mul(Arctangent<S>::of(x, z), degrees);
            // The range is (-180, 180]: straight behind is +180.
            azimuth = S::select(S::le(azimuth, S::broadcast(-180.0f)), S::broadcast(180.0f), azimuth);
            const Vec elevation = S::mul(Arctangent<S>::of(y, horizontal), degrees);
            fast = S::bits(S::both(Arctangent<S>::ordinary(x, z), Arctangent<S>::ordinary(y, horizontal)));
            float ea[S::count], ee[S::count];
            S::store(ea, azimuth);
            S::store(ee, elevation);
            for (int l = 0; l < n; ++l)
                out[first + l] = {ea[l], ee[l], ed[l]};
        }
        else
        {
            for (int l = 0; l < n; ++l)
                out[first + l] = {0.0f, 0.0f, ed[l]};
        }
        if (unit != nullptr)
        {
            // The engine's frame has x to the right, y up and z ahead; ambiX has X ahead, Y to the left and
            // Z up.
            const Vec inverse = S::div(S::broadcast(1.0f), distance);
            float ux[S::count], uy[S::count], uz[S::count];
            S::store(ux, S::mul(z, inverse));
            S::store(uy, S::negate(S::mul(x, inverse)));
            S::store(uz, S::mul(y, inverse));
            for (int l = 0; l < n; ++l)
                unit[first + l] = {ux[l], uy[l], uz[l]};
        }
        if ((fast & used) != used)
            for (int l = 0; l < n; ++l)
                if ((fast & (1 << l)) == 0)
                    out[first + l] = relativePolarPosition(list[first + l].position, listener, rotation);
    }
}

} // namespace
} // namespace QLN::directions
