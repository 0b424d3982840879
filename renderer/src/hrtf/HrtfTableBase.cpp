#include "hrtf/HrtfTableBase.h"

#include "core/EngineConstants.h"
#include "dsp/EngineMath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace QLN
{

namespace
{

constexpr double kReferenceRate = 44100.0;

// The five pinna events of the head model: reflection coefficient, and the delay terms in samples at
// 44100 Hz, t = A cos(a / 2) sin(D (pi / 2 - e)) + B, all three scaled by the rate.
constexpr int kNumPinnaEvents = 5;
constexpr float kPinnaRho[kNumPinnaEvents] = {0.5f, -1.0f, 0.5f, -0.25f, 0.25f};
constexpr double kPinnaA[kNumPinnaEvents] = {1.0, 5.0, 5.0, 5.0, 5.0};
constexpr double kPinnaB[kNumPinnaEvents] = {2.0, 4.0, 7.0, 11.0, 13.0};
constexpr double kPinnaD[kNumPinnaEvents] = {1.0, 0.5, 0.5, 0.5, 0.5};

// Longest response a table accepts: keeps every work-buffer size of the generators (about four lengths plus a
// margin) inside an int. Far beyond any audio rate; the table itself would not fit in memory long before.
constexpr double kMaxLength = (INT_MAX - 4096) / 8;

// trunc(angle * 0.5) + offset, held inside [0, count - 1]; NaN reads as 0 degrees.
int gridIndex(float angle, int offset, int count) noexcept
{
    if (std::isnan(angle))
        angle = 0.0f;
    angle = std::clamp(angle, -1000.0f, 1000.0f);
    const int index = static_cast<int>(angle * kHrtfGridResolution) + offset;
    return std::clamp(index, 0, count - 1);
}

} // namespace

HrtfTableBase::HrtfTableBase(int baseLength) noexcept : baseLength(baseLength), length(baseLength) {}

int HrtfTableBase::responseLength(int baseLength, float rate)
{
    const double wanted = std::ceil(static_cast<double>(rate) / kReferenceRate * baseLength);
    if (!(wanted <= kMaxLength))
        throw std::bad_alloc();
    return std::max(1, static_cast<int>(wanted));
}

void HrtfTableBase::generate(float rate)
{
    generated = false;
    const int newLength = responseLength(baseLength, rate);

    std::vector<float>().swap(data);
    data.assign(static_cast<std::size_t>(kNumResponses) * static_cast<std::size_t>(newLength), 0.0f);
    length = newLength;
    sampleRate = rate;

    // Each response depends on the azimuth only through foldAzimuth: the 91 columns of -90..90 degrees are
    // synthesised, the columns behind the ears are copies of their folded twins.
    const std::size_t rowSize = static_cast<std::size_t>(kNumAzimuths) * length;
    const int firstFront = (-90 + 180) / 2;
    const int lastFront = (90 + 180) / 2;
    for (int i = 0; i < kNumElevations; ++i)
    {
        const float elevation = static_cast<float>(2 * i - 90);
        float* row = data.data() + i * rowSize;
        for (int j = firstFront; j <= lastFront; ++j)
            generateResponse(static_cast<float>(2 * j - 180), elevation, rate, length, row + j * length);
        for (int j = 0; j < kNumAzimuths; ++j)
        {
            if (j >= firstFront && j <= lastFront)
                continue;
            const int twin = (static_cast<int>(foldAzimuth(static_cast<float>(2 * j - 180))) + 180) / 2;
            std::memcpy(row + j * length, row + twin * length, sizeof(float) * length);
        }
    }
    generated = true;
}

const float* HrtfTableBase::response(int elevationIndex, int azimuthIndex) const noexcept
{
    if (!generated || elevationIndex < 0 || elevationIndex >= kNumElevations || azimuthIndex < 0 ||
        azimuthIndex >= kNumAzimuths)
        return nullptr;
    return data.data() + (static_cast<std::size_t>(elevationIndex) * kNumAzimuths + azimuthIndex) * length;
}

const float* HrtfTableBase::lookup(float azimuth, float elevation) const noexcept
{
    if (!generated)
        return nullptr;
    return response(gridIndex(elevation, kHrtfGridElevationOffset, kNumElevations),
                    gridIndex(azimuth, kHrtfGridAzimuthOffset, kNumAzimuths));
}

const float* HrtfTableBase::lookupClamped(float azimuth, float elevation) const noexcept
{
    const float az = std::isnan(azimuth) ? 0.0f : std::trunc(std::clamp(azimuth, -179.0f, 179.0f));
    const float el = std::isnan(elevation) ? 0.0f : std::clamp(elevation, -89.0f, 89.0f);
    return lookup(az, el);
}

float HrtfTableBase::foldAzimuth(float azimuth) noexcept
{
    if (azimuth > 90.0f)
        return 180.0f - azimuth;
    if (azimuth < -90.0f)
        return -180.0f - azimuth;
    return azimuth;
}

int HrtfTableBase::maxPinnaEchoIndex(float rate) noexcept
{
    double reach = 0.0;
    for (int n = 0; n < kNumPinnaEvents; ++n)
        reach = std::max(reach, kPinnaA[n] + kPinnaB[n]);
    return static_cast<int>(std::ceil(reach * rate / kReferenceRate)) + 1;
}

void HrtfTableBase::synthesisePinna(float foldedAzimuth, float elevation, float rate, float* work,
                                    int workSize) noexcept
{
    std::fill(work, work + workSize, 0.0f);
    work[0] = 1.0f;

    const double k = rate / kReferenceRate;
    const double halfAzimuth = foldedAzimuth * kPi / 180.0 * 0.5;
    const double fromPole = kPi * 0.5 - elevation * kPi / 180.0;
    for (int n = 0; n < kNumPinnaEvents; ++n)
    {
        const double t =
            k * kPinnaA[n] * std::cos(halfAzimuth) * std::sin(k * kPinnaD[n] * fromPole) + k * kPinnaB[n];
        const double whole = t > 0.0 ? std::floor(t) : 0.0;
        const double fraction = t - whole;
        const int m = static_cast<int>(whole);
        const int before = m < 1 ? 0 : m - 1;
        if (before < workSize)
            work[before] += static_cast<float>(kPinnaRho[n] * (1.0 - fraction));
        if (m < workSize)
            work[m] += static_cast<float>(kPinnaRho[n] * fraction);
    }
}

void HrtfTableBase::reserveWork(int workSize, int oversampledSize)
{
    if (work.size() < workSize)
        work = AlignedBuffer(workSize);
    if (oversampled.size() < oversampledSize)
        oversampled = AlignedBuffer(oversampledSize);
}

} // namespace QLN
