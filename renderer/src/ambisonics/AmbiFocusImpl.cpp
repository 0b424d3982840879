/*
 * Emphasises one direction of an ambisonic sound field by mixing a damped copy of the input with a
 * beam aimed at the focus. setFocusShape turns direction, level and width into the beam and
 * re-encoding vectors and the matrix they form; the orientation overloads end there too, after
 * converting a rotation to angles. process applies the matrix and processDirect the two vectors,
 * while processStereo imitates the effect with one smoothed gain per side. Setters and processing
 * share these values without a lock, so calls on one object must not overlap.
 */
#include "ambisonics/AmbiFocusImpl.h"

#include "blocks/RampedMatrix.h"
#include "core/Checks.h"
#include "core/FactoryGuard.h"
#include "dsp/EngineMath.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace QLN
{

namespace
{

// Order weights of the beam by width class x = trunc((width - 40) / 100 x 5): first order, second order
// (the third order takes the second-order weight).
constexpr float kWidthWeights[6][2] = {{1.0f, 1.0f},         {0.94503f, 0.78985f},  {0.83476f, 0.43868f},
                                       {0.72693f, 0.20488f}, {0.63343f, 0.088481f}, {0.55285f, 0.036711f}};

/** The encoder's channel count; an unknown format has none, and its storage cannot be made. */
int channelsOf(const SphericalHarmonicEncoder& encoder)
{
    if (encoder.getNumChannels() <= 0)
        throw std::bad_alloc();
    return encoder.getNumChannels();
}

} // namespace

// The initialisers rely on declaration order: numChannels is read from encoder and then sizes the
// buffers. mono gets at least one sample because the buffer size is checked later, in the body.
AmbiFocusImpl::AmbiFocusImpl(int sampleRate, int maxBufferSizeValue, AmbisonicsFormat format)
    : encoder(static_cast<int>(format)), maxBufferSize(maxBufferSizeValue), numChannels(channelsOf(encoder)),
      reencode(numChannels), beam(numChannels), mono(std::max(maxBufferSizeValue, 1)),
      matrix(numChannels * numChannels), leftSmoother(static_cast<float>(sampleRate), 5.0f),
      rightSmoother(static_cast<float>(sampleRate), 5.0f)
{
    checkedBufferSize(maxBufferSize, 52, "AmbiFocusImpl");
    reencode.clear();
    beam.clear();
    mono.clear();
    matrix.clear();
    // Level 1 counts as 0 dB, so the re-encoding scale is 0 and audio passes unchanged until a
    // focus is set.
    setFocusShape(0.0f, 0.0f, 1.0f, 1.5707964f);
}

void AmbiFocusImpl::setFocusShape(float azimuth, float elevation, float offFocusLevel, float widthValue)
{
    // Level: positive (or NaN) counts as 0 dB, the floor is -24 dB; the gain is the level over 10.
    float level = offFocusLevel;
    if (!(level <= 0.0f))
        level = 0.0f;
    if (level < -24.0f)
        level = -24.0f;
    // The scale moves against the gain: -24 dB gives 10^-2.4 = 0.004 and a scale of 0.3 x 0.996 =
    // 0.299, whereas 0 dB gives 1 and 0, which removes the beam.
    offFocusGain = std::pow(10.0f, level / 10.0f);
    reencodeScale = 0.3f * (1.0f - offFocusGain);

    float w = widthValue;
    if (!(w >= 40.0f))
        w = 40.0f;
    if (w > 140.0f)
        w = 140.0f;
    width = w;
    // Width 90 gives 0.5 x 5 = 2.5, hence class 2.
    const int widthClass = std::clamp(static_cast<int>((w - 40.0f) / 100.0f * 5.0f), 0, 5);
    firstOrderWeight = kWidthWeights[widthClass][0];
    secondOrderWeight = kWidthWeights[widthClass][1];
    // Scales the three weights to a sum of 3. Class 2 gives 3 / (0.83476 + 1 + 0.43868) = 1.32, so
    // the weights become 1.32, 1.10 and 0.58.
    const float v = 3.0f / (firstOrderWeight + 1.0f + secondOrderWeight);

    // A NaN angle would spread through the coefficients into the whole matrix.
    const float a = std::isfinite(azimuth) ? azimuth : 0.0f;
    const float e = std::isfinite(elevation) ? elevation : 0.0f;
    // The focus direction is taken in the ambiX frame for every format.
    const auto angles = SphericalHarmonicEncoder::anglesOf(a, e, false);
    const auto t = static_cast<float>(angles.azimuth);
    const auto theta = static_cast<float>(angles.polar);
    encoder.setDirection(t, theta);
    const float* s = encoder.getCoefficients();

    for (int i = 0; i < numChannels; ++i)
    {
        float weight = 0.0f;
        if (i == 0)
            weight = v;
        else if (i <= 3)
            weight = firstOrderWeight * v;
        else if (i <= 15)
            weight = secondOrderWeight * v;
        // The width shapes what the beam picks up, not how it is spread back, so reencode takes
        // the unweighted harmonics.
        reencode[i] = s[i] * reencodeScale;
        beam[i] = s[i] * weight;
    }
    for (int i = 0; i < numChannels; ++i)
        for (int j = 0; j < numChannels; ++j)
            matrix[i * numChannels + j] = (i == j ? offFocusGain : 0.0f) + reencode[i] * beam[j];

    // theta is measured from the z axis: t = 0 and theta = pi/2 give (1, 0, 0), the front.
    direction[0] = std::cos(t) * std::sin(theta);
    direction[1] = std::sin(t) * std::sin(theta);
    direction[2] = std::cos(theta);
}

void AmbiFocusImpl::setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel,
                                        float widthValue)
{
    setFocusOrientation(QLQuat::fromEuler(pitch, yaw, roll), offFocusLevel, widthValue);
}

void AmbiFocusImpl::setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float widthValue)
{
    const std::optional<QLQuat> unit = unitRotation(orientation);
    // Without a usable rotation the level and width of this call are dropped too.
    if (!unit)
        return;
    const Aed aed = relativePolarPosition(Vector3{0.0f, 0.0f, 1.0f}, Vector3{}, *unit);
    setFocusShape(-aed.azimuth, -aed.elevation, offFocusLevel, widthValue);
}

float AmbiFocusImpl::getBeam(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? beam[channel] : 0.0f;
}

float AmbiFocusImpl::getReencode(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels ? reencode[channel] : 0.0f;
}

// Each row reads all the matrix's input channels, so output must not share storage with input: row
// 0 would overwrite what row 1 still needs.
CoreError AmbiFocusImpl::process(AudioBuffer<float>& output, const AudioBuffer<float>& input, int numSamples)
{
    if (input.numChannels < numChannels || output.numChannels < numChannels)
        return CoreError::NotEnoughChannels;
    const int n = std::min({numSamples, input.numSamples, output.numSamples});
    if (n <= 0)
        return CoreError::NoError;
    // Constant gains: each row starts and ends the block at the same values.
    for (int i = 0; i < numChannels; ++i)
    {
        const float* row = matrix.data() + i * numChannels;
        renderRampedGains(output.channels[i], input.channels, row, row, 0, numChannels, n, false);
    }
    return CoreError::NoError;
}

CoreError AmbiFocusImpl::processDirect(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                                       int numSamples) noexcept
{
    if (input.numChannels < numChannels || output.numChannels < numChannels)
        return CoreError::NotEnoughChannels;
    // mono holds maxBufferSize samples, so a longer request is cut there and the rest of the
    // output stays as it was.
    const int n = std::min({numSamples, input.numSamples, output.numSamples, maxBufferSize});
    if (n <= 0)
        return CoreError::NoError;
    const std::size_t count = static_cast<std::size_t>(n);
    float* beamSignal = mono.data();
    // The first scale overwrites mono, which spares a clear. The beam is complete before any
    // output channel is written.
    output.ops.scale(input.channels[0], beam[0], beamSignal, count);
    for (int j = 1; j < numChannels; ++j)
        output.ops.scaleAdd(input.channels[j], beam[j], beamSignal, beamSignal, count);
    for (int i = 0; i < numChannels; ++i)
    {
        output.ops.scale(input.channels[i], offFocusGain, output.channels[i], count);
        output.ops.scaleAdd(beamSignal, reencode[i], output.channels[i], output.channels[i], count);
    }
    return CoreError::NoError;
}

CoreError AmbiFocusImpl::processStereo(AudioBuffer<float>& stereo, int numSamples)
{
    if (stereo.numChannels < 2)
        return CoreError::NotEnoughChannels;
    const int n = std::min(numSamples, stereo.numSamples);
    // Returning here also keeps 1 / n finite and leaves the smoothers' state alone.
    if (n <= 0)
        return CoreError::NoError;
    const float y = direction[1];
    // c is the lowest gain of the side facing away from the focus: 1 at 0 dB, about 0.6 at -24 dB.
    // With c = 0.6 and y = -0.5 (focus to the right), left is 0.4 x 0.5 + 0.6 = 0.8 and right
    // stays 1; at y = 0 both are 1.
    const float c = offFocusGain * 0.39999998f + 0.6f;
    const float left = y <= 0.0f ? (1.0f - c) * (y + 1.0f) + c : 1.0f;
    const float right = y > 0.0f ? (1.0f - y) * (1.0f - c) + c : 1.0f;
    const float rampScale = 1.0f / static_cast<float>(n);
    leftSmoother.process(stereo.channels[0], n, rampScale, left);
    rightSmoother.process(stereo.channels[1], n, rampScale, right);
    return CoreError::NoError;
}

std::unique_ptr<AmbiFocus> CreateAmbiFocusUPtr(CoreError& err, int sampleRate, int bufferSize,
                                               AmbisonicsFormat format)
{
    return detail::wrapOwned(QLN_CreateAmbiFocus(&err, sampleRate, bufferSize, format));
}

} // namespace QLN

QLN::AmbiFocus* QLN_CreateAmbiFocus(QLN::CoreError* err, int sampleRate, int bufferSize,
                                    QLN::AmbisonicsFormat format)
{
    return QLN::detail::guardedCreate<QLN::AmbiFocus>(
        err, [&] { return new QLN::AmbiFocusImpl(sampleRate, bufferSize, format); });
}
