#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Narrows an ambisonic mix towards one direction: the whole field is lowered by an off-focus level and a
    beam picked up in the focus direction is added back, re-encoded in the same direction. One square
    matrix over the format's channels, switched at once when the focus changes. A second operation darkens
    the channel of a head-locked stereo pair that lies away from the focus. */
class AmbiFocus
{
  public:
    virtual ~AmbiFocus() = default;

    /** Output channel i = sum over j of matrix (i, j) x input channel j for the format's channels (the
        output comes first). Returns 0, or 13 (writing nothing) when a buffer has fewer channels than the
        format; numSamples is cut to the buffers' lengths. The input and output must be different buffers. */
    virtual CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                              int numSamples) = 0;

    /** Low-passes channel 0 (focus to the right) or channel 1 (focus to the left) of a head-locked pair in
        place, gliding within the block. Returns 0, or 13 for a buffer of fewer than 2 channels. */
    virtual CoreError processStereo(AudioBuffer<float>& stereo, int numSamples) = 0;

    /** Focus direction (azimuth positive to the right and elevation in degrees), off-focus level in dB
        (-24 to 0; 0 turns the focus off) and beam width in degrees (40 to 140). */
    virtual void setFocusShape(float azimuth, float elevation, float offFocusLevel, float width) = 0;

    /** Focuses where a listener turned by Euler angles (radians) looks. */
    virtual void setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel,
                                     float width) = 0;

    /** Focuses where a listener with this orientation looks; a zero or non-finite one leaves the focus
        unchanged. */
    virtual void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width) = 0;
};

/** Owning-pointer form of QLN_CreateAmbiFocus: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiFocus> CreateAmbiFocusUPtr(CoreError& err, int sampleRate, int bufferSize,
                                                            AmbisonicsFormat format);

} // namespace QLN

/** Builds a focus for a format 0 to 7. *err is 0 on success; -5 for sampleRate <= 0, -6 for
    bufferSize <= 0, -10 for an unknown format or when memory runs out (null is returned then). The caller
    deletes it. */
OMBRA_C_EXPORT QLN::AmbiFocus* QLN_CreateAmbiFocus(QLN::CoreError* err, int sampleRate, int bufferSize,
                                                   QLN::AmbisonicsFormat format);
