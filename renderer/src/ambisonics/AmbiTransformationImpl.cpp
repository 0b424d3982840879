/*
 * Folds format conversion, rotation and focus into one gain matrix, so that audio passes through a
 * single mixing step. The setters hand their values to the member concerned and, if asked,
 * updateMatrix multiplies the three matrices into combined. process mixes the input with gains
 * that ramp from previous to combined, then stores combined as the next starting point. A setter
 * called without update does not affect the sound until a later recomputation.
 */
#include "ambisonics/AmbiTransformationImpl.h"

#include "blocks/RampedMatrix.h"
#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "dsp/VectorMath.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace QLN
{

namespace
{

/** The focus takes an int rate: truncate, with NaN and out-of-range values kept out of undefined
    conversions (NaN and rates below 1 fail as 0 does). */
int integerRate(float sampleRate) noexcept
{
    // The negated test also catches NaN. A rate of 0.5 gives 0, which the focus rejects, and
    // 44100.7 gives 44100.
    if (!(sampleRate >= 1.0f))
        return 0;
    // This is the largest float below 2^31; the next one up would not fit an int.
    if (sampleRate >= 2147483520.0f)
        return INT_MAX;
    return static_cast<int>(sampleRate);
}

} // namespace

// The channel counts come from converter and focus, so those must be declared before them. A
// square of the larger count holds the out x in products whichever side is bigger.
AmbiTransformationImpl::AmbiTransformationImpl(AmbisonicsFormat inputFormat, AmbisonicsFormat outputFormat,
                                               float sampleRate, int maxBufferSize)
    : converter(inputFormat, outputFormat, false), rotator(maxBufferSize, outputFormat),
      focus(integerRate(sampleRate), maxBufferSize, outputFormat), numOutputChannels(focus.getNumChannels()),
      numInputChannels(converter.getInputChannels()),
      size(std::max(converter.getInputChannels(), focus.getNumChannels())), combined(size * size),
      rotatedConversion(size * size), previous(size * size)
{
    // The rotator also accepts formats 1 and 4, so the narrower limit is set here. The members are
    // built by then, so a bad rate or buffer size is reported first.
    if (outputFormat != AmbisonicsFormat::AmbixSecondOrder &&
        outputFormat != AmbisonicsFormat::AmbixThirdOrder)
        throw BadAmbisonicsFormatException(kBadAmbisonicsFormatMessage, 33, "AmbiTransformationImpl");
    combined.clear();
    rotatedConversion.clear();
    // Zero starting gains make the first block fade in from silence.
    previous.clear();
    updateMatrix();
}

void AmbiTransformationImpl::updateMatrix() noexcept
{
    const int out = static_cast<int>(numOutputChannels);
    const int in = static_cast<int>(numInputChannels);
    // The rightmost matrix acts first: the input is converted, then rotated, then focused, so the
    // focus direction refers to the rotated field. With 9 output channels, 9 x 9 times 9 x in
    // gives 9 x in at both steps.
    matrixMultiply(rotatedConversion.data(), rotator.getMatrix(), converter.getDenseMatrix(), out, out, in);
    matrixMultiply(combined.data(), focus.getMatrix(), rotatedConversion.data(), out, out, in);
}

void AmbiTransformationImpl::setRotation(const QLQuat& rotation, bool update)
{
    // A rejected rotation leaves the rotator's matrix as it was, so an update then yields the same
    // product.
    rotator.setRotation(rotation);
    if (update)
        updateMatrix();
}

void AmbiTransformationImpl::setFocusShape(float azimuth, float elevation, float offFocusLevel, float width,
                                           bool update)
{
    focus.setFocusShape(azimuth, elevation, offFocusLevel, width);
    if (update)
        updateMatrix();
}

void AmbiTransformationImpl::setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel,
                                                 float width, bool update)
{
    focus.setFocusOrientation(pitch, yaw, roll, offFocusLevel, width);
    if (update)
        updateMatrix();
}

void AmbiTransformationImpl::setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width,
                                                 bool update)
{
    focus.setFocusOrientation(orientation, offFocusLevel, width);
    if (update)
        updateMatrix();
}

void AmbiTransformationImpl::setEnvelopment(float envelopment, bool update)
{
    converter.setEnvelopment(envelopment);
    if (update)
        updateMatrix();
}

float AmbiTransformationImpl::getMatrixCoefficient(std::uint64_t row, std::uint64_t column) const
{
    if (row >= static_cast<std::uint64_t>(numOutputChannels) ||
        column >= static_cast<std::uint64_t>(numInputChannels))
        return 0.0f;
    // Reports the target gain, which process may not have reached yet. The bounds test above keeps
    // the index within int.
    return combined[static_cast<int>(row * static_cast<std::uint64_t>(numInputChannels) + column)];
}

CoreError AmbiTransformationImpl::process(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                                          int numSamples)
{
    const DenormalGuard flushDenormals;
    const int out = static_cast<int>(numOutputChannels);
    const int in = static_cast<int>(numInputChannels);
    if (input.numChannels < in || output.numChannels < out)
        return CoreError::NotEnoughChannels;
    const int n = std::min({numSamples, input.numSamples, output.numSamples});
    // Leaving before the copy keeps previous, so a pending change still ramps in the next block
    // that has samples.
    if (n <= 0)
        return CoreError::NoError;

    for (int i = 0; i < out; ++i)
        renderRampedGains(output.channels[i], input.channels, previous.data() + i * in,
                          combined.data() + i * in, 0, in, n, false);
    // Must follow the loop, whose rows start from previous; without it the next block would repeat
    // the same ramp.
    std::copy(combined.data(), combined.data() + out * in, previous.data());
    return CoreError::NoError;
}

std::unique_ptr<AmbiTransformation> CreateAmbiTransformationUPtr(CoreError& err, AmbisonicsFormat inputFormat,
                                                                 AmbisonicsFormat outputFormat,
                                                                 float sampleRate, int bufferSize)
{
    return detail::wrapOwned(
        QLN_CreateAmbiTransformation(&err, inputFormat, outputFormat, sampleRate, bufferSize));
}

} // namespace QLN

QLN::AmbiTransformation* QLN_CreateAmbiTransformation(QLN::CoreError* err, QLN::AmbisonicsFormat inputFormat,
                                                      QLN::AmbisonicsFormat outputFormat, float sampleRate,
                                                      int bufferSize)
{
    return QLN::detail::guardedCreate<QLN::AmbiTransformation>(
        err,
        [&] { return new QLN::AmbiTransformationImpl(inputFormat, outputFormat, sampleRate, bufferSize); });
}
