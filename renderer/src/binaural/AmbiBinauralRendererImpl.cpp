/*
 * Renders ambisonic input to two ears by handing each block to one of two ready-built
 * convolutions, chosen by the current format. process() silences the whole output first, then
 * validates and convolves, so an early return leaves silence in the channels that exist. Two
 * creation functions, one returning a raw pointer and one a unique_ptr, share a single
 * construction path.
 */
#include "binaural/AmbiBinauralRendererImpl.h"

#include "core/Checks.h"
#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"
#include "renderer/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace QLN
{

namespace
{

// Argument checks run before the convolutions are built, so a bad argument never reaches them.
AmbiBinauralIrs setFor(AmbiBinauralIrs (*get)(float), float sampleRate, int maxBufferSize)
{
    checkedBufferSize(maxBufferSize, __LINE__, "AmbiBinauralRendererImpl");
    const AmbiBinauralIrs irs = get(sampleRate);
    // A negative order marks a sample rate without responses. The buffer size is checked first, so
    // with both arguments bad its error is the one reported.
    if (irs.order < 0)
        throw SampleRateException(kBadSampleRateMessage, __LINE__, "AmbiBinauralRendererImpl");
    return irs;
}

} // namespace

AmbiBinauralRendererImpl::AmbiBinauralRendererImpl(float sampleRate_, int maxBufferSize_,
                                                   AmbisonicsFormat format_)
    : sampleRate(sampleRate_), maxBufferSize(maxBufferSize_), format(format_),
      convolution2OA(maxBufferSize_, setFor(getAmbiBinauralIrs2OA, sampleRate_, maxBufferSize_)),
      convolution3OA(maxBufferSize_, setFor(getAmbiBinauralIrs3OA, sampleRate_, maxBufferSize_))
{
}

CoreError AmbiBinauralRendererImpl::process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                            int numSamples)
{
    // The guard has a name so that it lasts until the function returns and covers the convolution;
    // an unnamed temporary would end on this line.
    const DenormalGuard flushDenormals;
    if (output.channels == nullptr && output.numChannels > 0)
        return CoreError::NullChannel;
    bool nullOutput = false;
    // Clearing precedes any reading of the input, so input and output must not share channel
    // memory. A null channel is only noted, so that the remaining channels are still cleared.
    for (int c = 0; c < output.numChannels; ++c)
    {
        if (output.channels[c] == nullptr)
        {
            nullOutput = true;
            continue;
        }
        // A negative sample count is raised to 0, as the cast would turn it into a huge size.
        std::memset(output.channels[c], 0,
                    sizeof(float) * static_cast<std::size_t>(std::max(0, output.numSamples)));
    }
    if (nullOutput)
        return CoreError::NullChannel;

    AmbiSphericalConvolution* convolution = nullptr;
    if (format == AmbisonicsFormat::AmbixSecondOrder)
        convolution = &convolution2OA;
    else if (format == AmbisonicsFormat::AmbixThirdOrder)
        convolution = &convolution3OA;
    else
        return CoreError::NoError;

    // An ambisonic order needs (order + 1)^2 inputs, so second order takes 9; extra input channels
    // are ignored.
    const int numHarmonics = convolution->getNumHarmonics();
    if (input.numChannels < numHarmonics || output.numChannels < 2 || input.channels == nullptr)
        return CoreError::NotEnoughChannels;
    for (int k = 0; k < numHarmonics; ++k)
        if (input.channels[k] == nullptr)
            return CoreError::NullChannel;

    // The shortest limit wins: 512 samples with a maxBufferSize of 256 render 256 and leave the
    // rest silent. A count of 0 or less makes the convolution return at once.
    const int count = std::min({numSamples, maxBufferSize, input.numSamples, output.numSamples});
    convolution->process(input.channels, output.channels, count);
    return CoreError::NoError;
}

// Accepts just the two formats for which process() has a convolution, so a new format needs a
// change in both places. A refused one leaves the current format active.
CoreError AmbiBinauralRendererImpl::setAmbisonicsFormat(AmbisonicsFormat newFormat)
{
    if (newFormat != AmbisonicsFormat::AmbixSecondOrder && newFormat != AmbisonicsFormat::AmbixThirdOrder)
        return CoreError::BadAmbisonicsFormat;
    format = newFormat;
    return CoreError::NoError;
}

std::unique_ptr<AmbiBinauralRenderer> CreateAmbiBinauralRendererUptr(CoreError& err, float sampleRate,
                                                                     int bufferSize, AmbisonicsFormat format)
{
    return detail::wrapOwned(QLN_CreateAmbiBinauralRenderer(&err, sampleRate, bufferSize, format));
}

} // namespace QLN

QLN::AmbiBinauralRenderer* QLN_CreateAmbiBinauralRenderer(QLN::CoreError* err, float sampleRate,
                                                          int bufferSize, QLN::AmbisonicsFormat format)
{
    // The constructor can throw, so it is passed as a lambda and runs inside guardedCreate()
    // rather than before it.
    return QLN::detail::guardedCreate<QLN::AmbiBinauralRenderer>(
        err, [&] { return new QLN::AmbiBinauralRendererImpl(sampleRate, bufferSize, format); });
}
