/*
 * Decodes ambisonic channels into one feed per point of a speaker configuration, using the
 * spherical harmonics at that point as channel gains. A rotation setter rebuilds samplingMatrix
 * and then targetMatrix; a focus setter rebuilds targetMatrix alone. Each block copies the target
 * to blockMatrix, ramps from previousMatrix towards it and keeps the result as the next start, so
 * a changed setting fades in over one block.
 */
#include "ambisonics/AmbiDecoderImpl.h"

#include "blocks/RampedMatrix.h"
#include "core/FactoryGuard.h"
#include "dsp/EngineMath.h"
#include "dsp/VectorMath.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace QLN
{

namespace
{

/** Output gain of the 8-channel hybrid format; every other format decodes at 0.05. */
constexpr float kHybrid8OutputGain = 0.42390743f;
constexpr float kOutputGain = 0.05f;

/** The hybrid format's W row is halved and then weighted by 0.81632656, its (1, 0) row halved. */
constexpr float kHybrid8WeightW = 0.81632656f;

// As a gain, -24 dB is 10^(-24 / 20) = 0.063, the least that points outside the focus can keep.
constexpr float kMinOffFocusLevel = -24.0f;

int checkedChannelCount(AmbisonicsFormat format)
{
    const int channels = ambisonicChannelCount(format);
    if (channels <= 0)
        throw std::bad_array_new_length(); // a format without channels cannot be encoded: reported as -10
    return channels;
}

// Runs first in the constructor's initializers. 0 is accepted and leaves every block without
// samples.
int checkedBufferSize(int size)
{
    if (size < 0)
        throw std::bad_array_new_length();
    return size;
}

bool allFinite(const std::array<float, 9>& m) noexcept
{
    return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

AmbiDecoderImpl::AmbiDecoderImpl(AmbisonicsFormat formatValue, SpeakerConfiguration configuration,
                                 int maxBufferSizeValue)
    : maxBufferSize(checkedBufferSize(maxBufferSizeValue)),
      numPoints(speakerConfigurationPointCount(configuration)), numChannels(checkedChannelCount(formatValue)),
      hybridFrame(usesHybridFrame(formatValue)), format(formatValue),
      outputGain(formatValue == AmbisonicsFormat::Hybrid8 ? kHybrid8OutputGain : kOutputGain),
      samplingMatrix(numPoints * numChannels), previousMatrix(numPoints * numChannels),
      blockMatrix(numPoints * numChannels), targetMatrix(numPoints * numChannels), focusGains(numPoints),
      encoder(static_cast<int>(formatValue)), configurator(configuration)
{
    // previousMatrix starts at zero, so the first block fades in from silence. focusGains must be
    // set before rebuildSamplingMatrix, which ends by multiplying them into targetMatrix.
    samplingMatrix.clear();
    previousMatrix.clear();
    blockMatrix.clear();
    targetMatrix.clear();
    for (int i = 0; i < numPoints; ++i)
        focusGains[i] = 1.0f;
    rebuildSamplingMatrix();
}

// Rows are points: with 4 channels, point 2 and channel 1 give 2 x 4 + 1 = 9. The getters turn -1
// into a gain of 0.
int AmbiDecoderImpl::elementIndex(int point, int channel) const noexcept
{
    if (point < 0 || point >= numPoints || channel < 0 || channel >= numChannels)
        return -1;
    return point * numChannels + channel;
}

void AmbiDecoderImpl::setRotationMatrix(const std::array<float, 9>& matrix) noexcept
{
    // A non-finite rotation would turn every feed into NaN; the field keeps its last rotation instead.
    if (!allFinite(matrix))
        return;
    rotation = matrix;
    rebuildSamplingMatrix();
}

// The angles are reordered and two are negated: (10, 20, 30) reaches fromEuler as (-10, 30, -20).
void AmbiDecoderImpl::setRotationEuler(float a, float b, float c)
{
    setRotationMatrix(QLQuat::fromEuler(-a, c, -b).toRotationMatrix());
}

void AmbiDecoderImpl::setRotation(const QLQuat& q)
{
    // A quaternion that unitRotation refuses leaves the rotation as it was.
    if (const std::optional<QLQuat> unit = unitRotation(q))
        setRotationMatrix(unit->toRotationMatrix());
}

void AmbiDecoderImpl::setRotation(const Vector3& forward, const Vector3& up)
{
    // The three axes become the columns of a row-major matrix: forward (0, 0, 1) and up (0, 1, 0)
    // give right (1, 0, 0), the identity. Nothing is normalised, so the vectors must be
    // perpendicular and of unit length.
    const Vector3 right = cross(up, forward);
    setRotationMatrix({right.x, up.x, forward.x, right.y, up.y, forward.y, right.z, up.z, forward.z});
}

void AmbiDecoderImpl::rebuildSamplingMatrix() noexcept
{
    for (int i = 0; i < numPoints; ++i)
    {
        // The configurator's (x right, y front, z up) is the world's (x, z, y).
        const Vector3 p = configurator.getPointPosition(i);
        const float world[3] = {p.x, p.z, p.y};
        float r[3];
        matrixVector(r, rotation.data(), world, 3, 3);

        // The hybrid frame counts azimuth from x towards z, the other formats from z towards -x: a
        // point at (1, 0, 0) has 0 in the first and -pi / 2 in the second. Colatitude is 0
        // straight up and pi / 2 at the horizon.
        const float azimuth = hybridFrame ? std::atan2(r[2], r[0]) : std::atan2(-r[0], r[2]);
        const float colatitude = std::atan2(std::sqrt(r[0] * r[0] + r[2] * r[2]), r[1]);
        encoder.setDirection(azimuth, colatitude);

        float* row = samplingMatrix.data() + i * numChannels;
        std::memcpy(row, encoder.getCoefficients(), sizeof(float) * static_cast<std::size_t>(numChannels));
        if (format == AmbisonicsFormat::Hybrid8)
        {
            row[0] *= 0.5f;
            row[0] *= kHybrid8WeightW;
            row[3] *= 0.5f;
        }
    }
    rebuildTargetMatrix();
}

void AmbiDecoderImpl::rebuildTargetMatrix() noexcept
{
    // A stored option matrix does not take part: the decoding is the plain sampling rule below.
    for (int i = 0; i < numPoints; ++i)
        for (int c = 0; c < numChannels; ++c)
        {
            const int e = i * numChannels + c;
            targetMatrix[e] = samplingMatrix[e] * focusGains[i] * outputGain;
        }
}

CoreError AmbiDecoderImpl::process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                   int numInputChannels, int numSamples)
{
    // The whole buffer is cleared, past numSamples and before any check, so a failing call also
    // leaves silence. Input may not share memory with the output, as it would be wiped here.
    if (output.numSamples > 0)
        for (int i = 0; i < output.numChannels; ++i)
            if (output.channels[i] != nullptr)
                std::memset(output.channels[i], 0,
                            sizeof(float) * static_cast<std::size_t>(output.numSamples));
    return processAdd(input, output, numInputChannels, numSamples);
}

CoreError AmbiDecoderImpl::processAdd(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                      int numInputChannels, int numSamples)
{
    // The checks come before any gain is copied, so a failing call keeps the start of the next
    // ramp.
    if (output.numChannels < numPoints)
        return CoreError::NotEnoughChannels;

    const int channels = std::max(0, std::min({numChannels, numInputChannels, input.numChannels}));
    int samples = std::min({numSamples, maxBufferSize, output.numSamples});
    if (channels > 0)
        samples = std::min(samples, input.numSamples);
    samples = std::max(samples, 0);

    for (int i = 0; i < numPoints; ++i)
        if (output.channels[i] == nullptr)
            return CoreError::NullChannel;
    for (int c = 0; c < channels; ++c)
        if (input.channels[c] == nullptr)
            return CoreError::NullChannel;

    // The target is taken now, so that a setter running during the block affects the next one.
    copyTargetToBlock();

    if (samples > 0 && channels > 0)
        for (int i = 0; i < numPoints; ++i)
            renderRampedGains(output.channels[i], input.channels, previousMatrix.data() + i * numChannels,
                              blockMatrix.data() + i * numChannels, 0, channels, samples, true);

    // Also runs when nothing was rendered: after such a block the next ramp starts at the target
    // taken here.
    copyBlockToPrevious();
    return CoreError::NoError;
}

void AmbiDecoderImpl::setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width)
{
    const std::optional<QLQuat> unit = unitRotation(orientation);
    if (!unit)
        return;
    // The world's front is viewed from the given orientation and both angles are negated: front
    // seen at azimuth -30 puts the focus at 30.
    const Aed seen = relativePolarPosition(Vector3{0.0f, 0.0f, 1.0f}, Vector3{}, *unit);
    setFocusDirection(-seen.azimuth, -seen.elevation, offFocusLevel, width);
}

void AmbiDecoderImpl::setFocusOrientationEuler(float pitch, float yaw, float roll, float offFocusLevel,
                                               float width)
{
    setFocusOrientation(QLQuat::fromEuler(pitch, yaw, roll), offFocusLevel, width);
}

void AmbiDecoderImpl::setFocusDirection(float azimuth, float elevation, float offFocusLevel, float width)
{
    // A level that is not a number acts as 0 dB (no focus), so the gains never become NaN.
    const float level = std::isnan(offFocusLevel) ? 0.0f : std::clamp(offFocusLevel, kMinOffFocusLevel, 0.0f);
    // 0 dB gives m = 1, and the loop below then yields 1 for each point.
    const float m = std::pow(10.0f, level / 20.0f);

    const auto angles = SphericalHarmonicEncoder::anglesOf(azimuth, elevation, hybridFrame);
    const auto h = static_cast<float>(angles.azimuth);
    const auto e = static_cast<float>(angles.polar);
    const float d[3] = {std::cos(h) * std::sin(e), std::sin(h) * std::sin(e), std::cos(e)};
    // width is the half-angle of the cone in degrees: 60 gives an edge of 0.5, and a point is
    // inside when its dot product with the direction exceeds that.
    const float w = width * kPiF / 180.0f;
    const float edge = std::cos(w);

    for (int i = 0; i < numPoints; ++i)
    {
        // The points are read unrotated, so rotating the field does not move the focus.
        const Vector3 p = configurator.getPointPosition(i);
        const float c = p.x * d[0] + p.y * d[1] + p.z * d[2];
        // A cone of width 0 holds no point: the stored top points reach a dot product above 1 = cos 0, and
        // the shape would then divide 0 by 0.
        if (w != 0.0f && c - edge > 0.0f)
        {
            // The stored top points are not quite unit length: keep acos inside its domain.
            const float angle = std::acos(std::clamp(c, -1.0f, 1.0f));
            // A raised cosine from 2 - m at the centre to m at the edge. At -24 dB (m = 0.063) the
            // centre gets 1.937, half the width gives 1 and the edge 0.063.
            focusGains[i] = (1.0f - std::cos((1.0f - angle / w) * kPiF)) * (1.0f - m) + m;
        }
        else
        {
            focusGains[i] = m;
        }
    }
    rebuildTargetMatrix();
}

Aed AmbiDecoderImpl::getPointAed(int index) const noexcept
{
    // Swaps y and z as rebuildSamplingMatrix does but leaves out the rotation: a front point (0,
    // 1, 0) becomes (0, 0, 1), azimuth 0 and elevation 0.
    const Vector3 p = configurator.getPointPosition(index);
    const Vector3 world{p.x, p.z, p.y};
    constexpr float toDegrees = 180.0f / kPiF;
    return Aed{std::atan2(world.x, world.z) * toDegrees,
               std::atan2(world.y, std::sqrt(world.x * world.x + world.z * world.z)) * toDegrees,
               length(world)};
}

float AmbiDecoderImpl::getPreviousGain(int point, int channel) const noexcept
{
    const int e = elementIndex(point, channel);
    return e < 0 ? 0.0f : previousMatrix[e];
}

float AmbiDecoderImpl::getBlockGain(int point, int channel) const noexcept
{
    const int e = elementIndex(point, channel);
    return e < 0 ? 0.0f : blockMatrix[e];
}

float AmbiDecoderImpl::getTargetGain(int point, int channel) const noexcept
{
    const int e = elementIndex(point, channel);
    return e < 0 ? 0.0f : targetMatrix[e];
}

float AmbiDecoderImpl::getFocusGain(int point) const noexcept
{
    return point < 0 || point >= numPoints ? 0.0f : focusGains[point];
}

// Continues the gains across blocks: the next ramp starts where this one ended.
void AmbiDecoderImpl::copyBlockToPrevious() noexcept
{
    if (blockMatrix.size() > 0)
        std::memcpy(previousMatrix.data(), blockMatrix.data(),
                    sizeof(float) * std::size_t(blockMatrix.size()));
}

void AmbiDecoderImpl::copyTargetToBlock() noexcept
{
    if (targetMatrix.size() > 0)
        std::memcpy(blockMatrix.data(), targetMatrix.data(),
                    sizeof(float) * std::size_t(targetMatrix.size()));
}

std::unique_ptr<AmbiDecoder> CreateAmbiDecoderUPtr(CoreError& err, int bufferSize, AmbisonicsFormat format,
                                                   SpeakerConfiguration configuration)
{
    return detail::wrapOwned(QLN_CreateAmbiDecoder(&err, bufferSize, format, configuration));
}

} // namespace QLN

QLN::AmbiDecoder* QLN_CreateAmbiDecoder(QLN::CoreError* err, int bufferSize, QLN::AmbisonicsFormat format,
                                        QLN::SpeakerConfiguration configuration)
{
    // The constructor's exceptions are raised inside guardedCreate, which is given err.
    return QLN::detail::guardedCreate<QLN::AmbiDecoder>(
        err, [&] { return new QLN::AmbiDecoderImpl(format, configuration, bufferSize); });
}
