#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Rotates an ambisonic sound field by a quaternion. First-, second- and third-order ambiX (formats 4, 5
    and 7) are turned by the full rotation, a source encoded in world direction d coming out in direction
    R(q) d; each block ramps every gain linearly from the matrix the previous block ended with (the first
    block after construction fades in from silence). The 8-channel hybrid format (1) is turned about the
    vertical axis only, by the quaternion's yaw, in the hybrid frame's sense (a positive yaw moves a frontal
    source to the left), with gains ramped across the block. */
class AmbiRotator
{
  public:
    virtual ~AmbiRotator() = default;

    /** Takes effect with the next block, ramped across it. A quaternion of any length is used at unit
        length; a zero or non-finite one is ignored. */
    virtual void setRotation(const QLQuat& rotation) = 0;

    /** Hybrid format only: rotates channels 1, 2 and 4 to 7 of buffer in place. Returns -12 for the other
        formats, 13 when the buffer has fewer than 8 channels, else 0. */
    virtual CoreError processInPlace(AudioBuffer<float>& buffer, int numSamples) = 0;

    /** Writes the rotated input into the format's channels of output (the output comes first). Returns 0,
        or 13 (writing nothing) when a buffer has fewer channels than the format; numSamples is cut to the
        buffers' lengths. The input and output must be different buffers. Allocates nothing. */
    virtual CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                              int numSamples) = 0;
};

/** Owning-pointer form of QLN_CreateAmbiRotator: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiRotator> CreateAmbiRotatorUPtr(CoreError& err, int bufferSize,
                                                                AmbisonicsFormat format);

} // namespace QLN

/** Builds a rotator for format 1, 4, 5 or 7 and blocks of up to bufferSize samples. *err is 0 on success;
    -12 for another format, -10 when memory runs out (null is returned then). The caller deletes it. */
OMBRA_C_EXPORT QLN::AmbiRotator* QLN_CreateAmbiRotator(QLN::CoreError* err, int bufferSize,
                                                       QLN::AmbisonicsFormat format);
