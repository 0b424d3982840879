#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "geometry/Vector3.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Decodes an ambisonic signal to the feeds of a fixed set of virtual loudspeakers, the points of a
    SpeakerConfiguration. A sampling decoder: the gain of a channel for a point is that channel's spherical
    harmonic in the point's direction, times a per-point focus gain and one output gain (0.42390743 for the
    8-channel hybrid format, 0.05 for the others). The field can be rotated before decoding and a focus cone
    can raise the points around one direction and lower the others.

    Gain changes are click-free: every block ramps each gain linearly from the matrix the previous block
    ended with to the current one, so the first block after construction fades in from silence. Setters
    take effect with the next block. Nothing here locks: setters and processing run on one thread or are
    serialised by the caller. */
class AmbiDecoder
{
  public:
    virtual ~AmbiDecoder() = default;

    /** Rotates the field by the Euler angles a, b, c (radians): pitch -a, yaw c, roll -b. */
    virtual void setRotationEuler(float a, float b, float c) = 0;

    /** Rotates the field by the matrix of a quaternion taken at unit length. A zero quaternion or one with
        a non-finite element is ignored. */
    virtual void setRotation(const QLQuat& rotation) = 0;

    /** Rotates the field by the matrix whose columns are up x forward, up and forward (taken as given). */
    virtual void setRotation(const Vector3& forward, const Vector3& up) = 0;

    /** Clears every channel of output over its whole length, then does what processAdd does. */
    virtual CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                              int numInputChannels, int numSamples) = 0;

    /** Adds the feed of point i to output channel i for numSamples samples, decoding the first
        min(format channels, numInputChannels) input channels. Returns 0; 13 when the output has fewer
        channels than there are points, -2 when a channel it would use is null (nothing is written then).
        numSamples is cut to the maximum buffer size and the buffers' lengths. Allocates nothing. */
    virtual CoreError processAdd(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                                 int numInputChannels, int numSamples) = 0;

    /** Focuses on the direction a listener with orientation q looks at (see setFocusDirection); a zero or
        non-finite q leaves the focus unchanged. */
    virtual void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width) = 0;

    /** setFocusOrientation with QLQuat::fromEuler(pitch, yaw, roll) (radians). */
    virtual void setFocusOrientationEuler(float pitch, float yaw, float roll, float offFocusLevel,
                                          float width) = 0;

    /** Points strictly inside the cone of half-angle width (degrees) around azimuth and elevation (degrees)
        rise smoothly from the off-focus gain at its edge to 2 minus it on its axis; every other point gets
        the off-focus gain 10^(L / 20), L = offFocusLevel clamped to [-24, 0] dB. Azimuth 0 is the
        configurator's +y axis (front) for the hybrid formats 0 and 1 and its +x axis for the others. */
    virtual void setFocusDirection(float azimuth, float elevation, float offFocusLevel, float width) = 0;

    /** Stores a caller-owned numChannels x numChannels matrix (or null). It does not change the decoding. */
    virtual void setOption(const float* matrix) = 0;
};

/** Owning-pointer form of QLN_CreateAmbiDecoder: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiDecoder> CreateAmbiDecoderUPtr(CoreError& err, int bufferSize,
                                                                AmbisonicsFormat format,
                                                                SpeakerConfiguration configuration);

} // namespace QLN

/** Builds a decoder of a format 0 to 7 to a speaker configuration 0 to 5, for blocks of up to bufferSize
    samples. *err is 0 on success; 14 for another configuration, -10 for another format, a negative
    bufferSize or when memory runs out (null is returned then). The caller deletes it. */
OMBRA_C_EXPORT QLN::AmbiDecoder* QLN_CreateAmbiDecoder(QLN::CoreError* err, int bufferSize,
                                                       QLN::AmbisonicsFormat format,
                                                       QLN::SpeakerConfiguration configuration);
