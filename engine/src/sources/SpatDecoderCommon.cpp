/*
 * Decodes a block of hybrid ambisonics into a speaker bus, with rotation and an optional focus,
 * and adds the head-locked pair unrotated after the speaker channels. The setters only store
 * values: process picks up the focus settings at its next block, while a new listener rotation
 * reaches the decoder only with the next updateRotation. Output is added to the bus, so what it
 * already holds is kept.
 */
#include "SpatDecoderCommon.h"

#include "engine/EngineExceptions.h"

#include <algorithm>
#include <cmath>

namespace QLN
{

namespace
{
// NaN is tested first because min and max in this order would let it through.
float clampWidth(float widthDeg) noexcept
{
    return std::isnan(widthDeg) ? 90.0f : std::min(std::max(widthDeg, 40.0f), 120.0f);
}
} // namespace

SpatDecoderCommon::SpatDecoderCommon(int blockSize, int speakerConfiguration)
    : headLockedChannel(static_cast<std::uint8_t>(speakerCount(speakerConfiguration)))
{
    CoreError err = CoreError::NoError;
    decoder = CreateAmbiDecoderUPtr(err, blockSize, AmbisonicsFormat::Hybrid8,
                                    static_cast<SpeakerConfiguration>(speakerConfiguration));
    if (err != CoreError::NoError || !decoder)
        throw CoreNotInitialisedException(25, "SpatDecoderCommon");
    // Uses the decoder, so it has to follow the check above.
    updateRotation(QLQuat{});
}

int SpatDecoderCommon::speakerCount(int speakerConfiguration) noexcept
{
    static constexpr int counts[] = {18, 29, 7, 42, 162, 6};
    return speakerConfiguration >= 0 && speakerConfiguration < 6 ? counts[speakerConfiguration] : 0;
}

void SpatDecoderCommon::setFocusEnabled(bool enabled, bool ignore) noexcept
{
    focusEnabled.store(enabled);
    ignoreOrientation.store(ignore);
}

void SpatDecoderCommon::setFocusShape(float level, float widthDeg) noexcept
{
    const float l = std::isnan(level) ? 1.0f : std::min(std::max(level, 0.0f), 1.0f);
    // Maps 0..1 linearly to -24..0 dB: 0.5 gives -12 dB. Level 1, also used for NaN, gives 0 dB,
    // which process treats as no focus.
    offFocusDb.store(l * 24.0f - 24.0f);
    focusWidthDeg.store(clampWidth(widthDeg));
}

void SpatDecoderCommon::setOffFocusDecibels(float dB) noexcept
{
    offFocusDb.store(dB);
}

void SpatDecoderCommon::setFocusWidthDegrees(float widthDeg) noexcept
{
    focusWidthDeg.store(clampWidth(widthDeg));
}

void SpatDecoderCommon::setFocusOrientation(const QLQuat& orientation) noexcept
{
    focusOrientation.store(orientation);
}

void SpatDecoderCommon::setListenerRotation(const QLQuat& rotation) noexcept
{
    listenerRotation.store(rotation);
}

void SpatDecoderCommon::updateRotation(const QLQuat& objectRotation) noexcept
{
    // Negating w instead of x, y and z gives the conjugate with its sign flipped, which is the
    // same rotation. For a unit quaternion that is the inverse.
    const QLQuat inverseObject{objectRotation.x, objectRotation.y, objectRotation.z, -objectRotation.w};
    decoder->setRotation(listenerRotation.load() * inverseObject);
}

void SpatDecoderCommon::process(const AudioBuffer<float>& in, AudioBuffer<float>& bus,
                                int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const QLQuat direction = ignoreOrientation.load() ? QLQuat{} : focusOrientation.load();
    const float level = offFocusDb.load();
    // A level of 0 dB or above, or NaN, fails this comparison, so the decoder then gets zero level
    // and width even with focus enabled.
    const bool focused = focusEnabled.load() && level < 0.0f;
    decoder->setFocusOrientation(direction, focused ? level : 0.0f, focused ? focusWidthDeg.load() : 0.0f);
    decoder->processAdd(in, bus, 8, numSamples);
    const int first = headLockedChannel;
    // The pair needs two bus channels after the speakers: with 7 speakers it lands on channels 7
    // and 8, so a bus of 8 gets only the decoded part.
    if (first + 1 >= bus.numChannels || in.numChannels < 10)
        return;
    for (int pair = 0; pair < 2; ++pair)
    {
        float* out = bus.channels[first + pair];
        const float* src = in.channels[8 + pair];
        for (int i = 0; i < numSamples; ++i)
            out[i] += src[i];
    }
}

QLQuat productOfInverses(const QLQuat& a, const QLQuat& b) noexcept
{
    // The two flipped signs cancel, leaving inverse(a) * inverse(b) for unit inputs; other lengths
    // are normalised out below.
    const QLQuat p = QLQuat{a.x, a.y, a.z, -a.w} * QLQuat{b.x, b.y, b.z, -b.w};
    const double len = std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                                 static_cast<double>(p.z) * p.z + static_cast<double>(p.w) * p.w);
    // Written as a negated comparison so that a NaN length is caught along with zero, before the
    // divisions.
    if (!(len > 0.0) || !std::isfinite(len))
        return QLQuat{};
    return {static_cast<float>(p.x / len), static_cast<float>(p.y / len), static_cast<float>(p.z / len),
            static_cast<float>(p.w / len)};
}

} // namespace QLN
