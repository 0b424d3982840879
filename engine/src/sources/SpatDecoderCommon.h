#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "platform/Snapshot.h"
#include "renderer/AmbiDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace QLN
{

/** Turns one block of the 8+2-channel format (eight hybrid channels and a head-locked stereo pair) into
    the engine's speaker bus: the eight channels are decoded, rotated and focused onto the virtual
    speakers, and the head-locked pair is added on the two channels after the last speaker.

    The setters may run on any thread; process and updateRotation run on the audio thread. */
class SpatDecoderCommon
{
  public:
    /** Throws CoreNotInitialisedException when the decoder cannot be made. */
    SpatDecoderCommon(int blockSize, int speakerConfiguration);

    /** The speaker count of a configuration (18, 29, 7, 42, 162, 6 for 0 to 5; 0 otherwise). */
    static int speakerCount(int speakerConfiguration) noexcept;

    void setFocusEnabled(bool enabled, bool ignoreOrientation) noexcept;
    /** Level clamped to [0, 1] (above 1 or not a number counts as 1) gives level x 24 - 24 dB; the width
        is clamped to [40, 120] degrees. */
    void setFocusShape(float level, float widthDeg) noexcept;
    /** The off-focus level in dB as given. */
    void setOffFocusDecibels(float dB) noexcept;
    /** Clamped to [40, 120] degrees (a value that is not a number gives 90). */
    void setFocusWidthDegrees(float widthDeg) noexcept;
    void setFocusOrientation(const QLQuat& orientation) noexcept;
    void setListenerRotation(const QLQuat& rotation) noexcept;

    /** The decoder's rotation := listener rotation x the inverse of the object rotation. */
    void updateRotation(const QLQuat& objectRotation) noexcept;

    /** in holds 10 channels: 0-7 hybrid, 8-9 head-locked. Adds into the bus's speaker channels and the
        head-locked pair. */
    void process(const AudioBuffer<float>& in, AudioBuffer<float>& bus, int numSamples) noexcept;

    int getHeadLockedChannel() const noexcept { return headLockedChannel; }
    float getOffFocusDecibels() const noexcept { return offFocusDb.load(); }
    float getFocusWidthDegrees() const noexcept { return focusWidthDeg.load(); }

  private:
    std::atomic<bool> focusEnabled{false};
    std::atomic<bool> ignoreOrientation{true};
    std::uint8_t headLockedChannel;
    std::atomic<float> offFocusDb{0.0f};
    std::atomic<float> focusWidthDeg{90.0f};
    Snapshot<QLQuat> listenerRotation{QLQuat{}};
    Snapshot<QLQuat> focusOrientation{QLQuat{}};
    std::unique_ptr<AmbiDecoder> decoder;
};

/** The Hamilton product a x b with each factor's scalar negated first (its inverse rotation up to sign),
    at unit length; the identity when the product has no length. */
QLQuat productOfInverses(const QLQuat& a, const QLQuat& b) noexcept;

} // namespace QLN
