/*
 * Measures how loud an ambisonic sound field is at each point of a speaker configuration. process
 * decodes a block into a private buffer and stores one level per point in an atomic, which
 * getRmsValues can read from another thread without blocking the audio.
 */
#include "ambisonics/AmbiAnalysisImpl.h"

#include "core/FactoryGuard.h"
#include "dsp/DenormalGuard.h"

namespace QLN
{

static_assert(std::atomic<float>::is_always_lock_free, "levels are read from other threads without locks");

AmbiAnalysisImpl::AmbiAnalysisImpl(int sampleRateValue, int maxBufferSize, AmbisonicsFormat format,
                                   SpeakerConfiguration configuration)
    : sampleRate(sampleRateValue), decoder(format, configuration, maxBufferSize),
      numPoints(decoder.getNumPoints()),
      rmsValues(std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(numPoints))),
      decoded(maxBufferSize, numPoints)
{
    for (int i = 0; i < numPoints; ++i)
        rmsValues[static_cast<std::size_t>(i)].store(0.0f, std::memory_order_relaxed);
}

CoreError AmbiAnalysisImpl::process(const AudioBuffer<float>& input, int numSamples)
{
    const DenormalGuard flushDenormals;
    // As many input channels as points: the first min(points, format channels) take part.
    const CoreError result = decoder.process(input, decoded, numPoints, numSamples);
    // The level covers the full buffer length, not numSamples. The decoder clears the whole buffer
    // first, so the rest of a short block counts as silence, and a block that fails on a null
    // channel brings the levels to 0.
    const int length = decoder.getMaxBufferSize();
    for (int i = 0; i < numPoints; ++i)
        rmsValues[static_cast<std::size_t>(i)].exchange(decoded.getRms(i, length), std::memory_order_relaxed);
    return result == CoreError::NullChannel ? result : CoreError::NoError;
}

Vector3 AmbiAnalysisImpl::getPointPosition(int index) const
{
    // Swaps y and z: (x right, y front, z up) becomes y up, z front.
    const Vector3 p = decoder.getPointPosition(index);
    return Vector3{p.x, p.z, p.y};
}

// levels must hold getNumPoints() floats. Each is loaded on its own, so a read during process can
// mix two blocks.
void AmbiAnalysisImpl::getRmsValues(float* levels) const
{
    if (levels == nullptr)
        return;
    for (int i = 0; i < numPoints; ++i)
        levels[i] = rmsValues[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
}

std::unique_ptr<AmbiAnalysis> CreateAmbiAnalysisUPtr(CoreError& err, int sampleRate, int bufferSize,
                                                     AmbisonicsFormat format,
                                                     SpeakerConfiguration configuration)
{
    return detail::wrapOwned(QLN_CreateAmbiAnalysis(&err, sampleRate, bufferSize, format, configuration));
}

} // namespace QLN

QLN::AmbiAnalysis* QLN_CreateAmbiAnalysis(QLN::CoreError* err, int sampleRate, int bufferSize,
                                          QLN::AmbisonicsFormat format,
                                          QLN::SpeakerConfiguration configuration)
{
    return QLN::detail::guardedCreate<QLN::AmbiAnalysis>(
        err, [&] { return new QLN::AmbiAnalysisImpl(sampleRate, bufferSize, format, configuration); });
}
