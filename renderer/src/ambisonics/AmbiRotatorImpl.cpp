#include "ambisonics/AmbiRotatorImpl.h"

#include "blocks/RampedMatrix.h"
#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QLN
{

namespace
{

constexpr int kMaxChannels = 16;

bool isRotatable(int format) noexcept
{
    return format == 1 || format == 4 || format == 5 || format == 7;
}

int entriesUpTo(int order) noexcept
{
    int total = 0;
    for (int l = 0; l <= order; ++l)
        total += (2 * l + 1) * (2 * l + 1);
    return total;
}

/** Rotation matrices of the orders built so far, in double, indexed by order and degrees. */
class OrderBlocks
{
  public:
    double& at(int l, int m, int n) noexcept { return values[l * l + l + m][l * l + l + n]; }
    double at(int l, int m, int n) const noexcept { return values[l * l + l + m][l * l + l + n]; }

    /** The function P of the recurrence: R1 row i against the order l - 1 block. */
    double p(int i, int l, int a, int b) const noexcept
    {
        if (std::abs(b) < l)
            return at(1, i, 0) * at(l - 1, a, b);
        if (b == l)
            return at(1, i, 1) * at(l - 1, a, l - 1) - at(1, i, -1) * at(l - 1, a, -l + 1);
        return at(1, i, 1) * at(l - 1, a, -l + 1) + at(1, i, -1) * at(l - 1, a, l - 1);
    }

    /** Entry (m, n) of order l from R1 and order l - 1; terms with a zero coefficient are skipped (they
        would read outside the order l - 1 block). */
    double recurrence(int l, int m, int n) const noexcept
    {
        const int absM = std::abs(m);
        const double d = std::abs(n) < l ? static_cast<double>((l + n) * (l - n)) : 2.0 * l * (2.0 * l - 1.0);
        const double deltaM0 = m == 0 ? 1.0 : 0.0;
        const double u = std::sqrt((l + m) * (l - m) / d);
        const double v =
            0.5 * std::sqrt((1.0 + deltaM0) * (l + absM - 1) * (l + absM) / d) * (1.0 - 2.0 * deltaM0);
        const double w = -0.5 * std::sqrt((l - absM - 1) * (l - absM) / d) * (1.0 - deltaM0);

        double sum = 0.0;
        if (u != 0.0)
            sum += u * p(0, l, m, n);
        if (v != 0.0)
        {
            double bigV;
            if (m == 0)
                bigV = p(1, l, 1, n) + p(-1, l, -1, n);
            else if (m > 0)
                bigV = p(1, l, m - 1, n) * (m == 1 ? std::sqrt(2.0) : 1.0) -
                       (m == 1 ? 0.0 : p(-1, l, -m + 1, n));
            else
                bigV = (m == -1 ? 0.0 : p(1, l, m + 1, n)) +
                       p(-1, l, -m - 1, n) * (m == -1 ? std::sqrt(2.0) : 1.0);
            sum += v * bigV;
        }
        if (w != 0.0)
        {
            const double bigW =
                m > 0 ? p(1, l, m + 1, n) + p(-1, l, -m - 1, n) : p(1, l, m - 1, n) - p(-1, l, -m + 1, n);
            sum += w * bigW;
        }
        return sum;
    }

  private:
    double values[kMaxChannels][kMaxChannels] = {};
};

} // namespace

AmbiRotatorImpl::AmbiRotatorImpl(int maxBufferSizeValue, AmbisonicsFormat formatValue)
    : order(ambisonicOrder(formatValue)), numChannels(ambisonicChannelCount(formatValue)),
      numEntries(entriesUpTo(ambisonicOrder(formatValue))), format(static_cast<int>(formatValue)),
      maxBufferSize(maxBufferSizeValue), rotation3(9), dense(std::max(numChannels * numChannels, 1)),
      previous(std::max(numChannels * numChannels, 1))
{
    if (!isRotatable(format))
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, 35, "AmbiRotatorImpl");
    dense.clear();
    previous.clear();
    const auto identity = QLQuat{}.toRotationMatrix();
    std::copy(identity.begin(), identity.end(), rotation3.data());
    if (format != 1)
    {
        matrix = std::make_unique<SparseMatrix>(numChannels, numChannels, true, numEntries);
        setRotation(QLQuat{0.0f, 0.0f, 0.0f, 1.0f});
    }
}

void AmbiRotatorImpl::setRotation(const QLQuat& given)
{
    // A rotation that is not a number would turn every channel into NaN, one of another length would scale
    // each order by a power of it: a zero or non-finite one leaves the last good rotation in place.
    const std::optional<QLQuat> unit = unitRotation(given);
    if (!unit)
        return;
    const auto m = unit->toRotationMatrix();
    std::copy(m.begin(), m.end(), rotation3.data());
    yaw = QLQuat::toEuler(*unit).y;
    if (format != 1)
        buildMatrix();
}

void AmbiRotatorImpl::buildMatrix()
{
    // The world frame is x right, y up, z forward; the first-order channels Y, Z, X point left, up and
    // forward, so the rotation in their order flips the sign of every entry that pairs x with y or z.
    OrderBlocks blocks;
    blocks.at(0, 0, 0) = 1.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const bool flip = (r == 0) != (c == 0);
            const double value = rotation3[r * 3 + c];
            blocks.at(1, r - 1, c - 1) = flip ? -value : value;
        }
    for (int l = 2; l <= order; ++l)
        for (int m = -l; m <= l; ++m)
            for (int n = -l; n <= l; ++n)
                blocks.at(l, m, n) = blocks.recurrence(l, m, n);

    // Rows in order; first-order zeros are not stored, every entry of orders 2 and 3 is.
    matrix->clear();
    dense.clear();
    for (int l = 0; l <= order; ++l)
        for (int m = -l; m <= l; ++m)
        {
            const int row = l * l + l + m;
            for (int n = -l; n <= l; ++n)
            {
                const int column = l * l + l + n;
                const float value = static_cast<float>(blocks.at(l, m, n));
                dense[row * numChannels + column] = value;
                if (l >= 2)
                    matrix->appendKeepingZero(row, column, value);
                else
                    matrix->append(row, column, value);
            }
        }
}

SparseMatrix AmbiRotatorImpl::getSparseMatrix() const
{
    if (matrix)
        return *matrix;
    return SparseMatrix(0, 0, false, 0);
}

CoreError AmbiRotatorImpl::processMatrix(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                                         int numSamples) noexcept
{
    if (input.numChannels < numChannels || output.numChannels < numChannels)
        return CoreError::NotEnoughChannels;
    const int n = std::min({numSamples, input.numSamples, output.numSamples});
    if (n <= 0)
        return CoreError::NoError;

    // Every gain of the block-diagonal structure ramps from its previous value to its new one, including
    // gains that become 0, so that a coefficient reaching an axis fades out instead of switching off.
    for (int l = 0; l <= order; ++l)
    {
        const int first = l * l;
        const int end = first + 2 * l + 1;
        for (int row = first; row < end; ++row)
            renderRampedGains(output.channels[row], input.channels, previous.data() + row * numChannels,
                              dense.data() + row * numChannels, first, end, n, false);
    }
    std::copy(dense.data(), dense.data() + numChannels * numChannels, previous.data());
    return CoreError::NoError;
}

void AmbiRotatorImpl::rotatePair(float* a, float* b, int n, float cosStart, float sinStart, float cosEnd,
                                 float sinEnd) const noexcept
{
    const float cosSpan = cosEnd - cosStart;
    const float sinSpan = sinEnd - sinStart;
    const float samples = static_cast<float>(n);
    for (int i = 0; i < n; ++i)
    {
        const float ci = cosStart + static_cast<float>(i) * cosSpan / samples;
        const float si = sinStart + static_cast<float>(i) * sinSpan / samples;
        const float x = a[i];
        const float y = b[i];
        a[i] = x * ci - y * si;
        b[i] = y * ci + x * si;
    }
}

CoreError AmbiRotatorImpl::processInPlace(AudioBuffer<float>& buffer, int numSamples)
{
    const DenormalGuard flushDenormals;
    if (format != 1)
        return CoreError::BadAmbisonicsFormat;
    if (buffer.numChannels < 8)
        return CoreError::NotEnoughChannels;
    const int n = std::min(numSamples, buffer.numSamples);
    if (n <= 0)
        return CoreError::NoError;
    const float s = std::sin(yaw);
    const float c = std::cos(yaw);
    const float s2 = std::sin(2.0f * yaw);
    const float c2 = std::cos(2.0f * yaw);
    float* const* ch = buffer.channels;
    rotatePair(ch[1], ch[2], n, previousCos, previousSin, c, s);
    rotatePair(ch[4], ch[5], n, previousCos2, previousSin2, c2, s2);
    rotatePair(ch[6], ch[7], n, previousCos, previousSin, c, s);
    previousSin = s;
    previousCos = c;
    previousSin2 = s2;
    previousCos2 = c2;
    return CoreError::NoError;
}

CoreError AmbiRotatorImpl::process(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                                   int numSamples)
{
    const DenormalGuard flushDenormals;
    if (format != 1)
        return processMatrix(output, input, numSamples);
    if (output.numChannels < 8)
        return CoreError::NotEnoughChannels;
    // The input is copied over the block's samples only (never past its end) into a cleared output.
    output.clear();
    const int n = std::min({numSamples, input.numSamples, output.numSamples});
    const int channels = std::min(input.numChannels, output.numChannels);
    if (n > 0)
        output.addRange(input, 0, channels, n);
    return processInPlace(output, numSamples);
}

std::unique_ptr<AmbiRotator> CreateAmbiRotatorUPtr(CoreError& err, int bufferSize, AmbisonicsFormat format)
{
    return detail::wrapOwned(QLN_CreateAmbiRotator(&err, bufferSize, format));
}

} // namespace QLN

QLN::AmbiRotator* QLN_CreateAmbiRotator(QLN::CoreError* err, int bufferSize, QLN::AmbisonicsFormat format)
{
    return QLN::detail::guardedCreate<QLN::AmbiRotator>(
        err, [&] { return new QLN::AmbiRotatorImpl(bufferSize, format); });
}
