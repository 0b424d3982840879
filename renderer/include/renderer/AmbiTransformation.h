#pragma once

#include "dsp/AudioBuffer.h"
#include "geometry/QLQuat.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <cstdint>
#include <memory>

namespace QLN
{

/** Format conversion, rotation, focus and order weighting as one matrix (focus x rotation x conversion)
    from an input format into second- or third-order ambiX, applied to each block with every gain ramped
    linearly from the matrix the previous block ended with (the first block fades in from silence).

    The setters change their part at once; the combined matrix is recomputed only by a setter called with
    update true, so a caller that sets several parts passes false to all but the last. Setters allocate
    nothing and may run on the audio thread between blocks. */
class AmbiTransformation
{
  public:
    virtual ~AmbiTransformation() = default;

    /** Writes the transformed input into the output format's channels (the output comes first). Returns
        0, or 13 (writing nothing) when a buffer has fewer channels than its format; numSamples is cut to
        the buffers' lengths. The input and output must be different buffers. */
    virtual CoreError process(AudioBuffer<float>& output, const AudioBuffer<float>& input,
                              int numSamples) = 0;

    /** Turns the field: a source in world direction d comes out in direction R(q) d. q is used at unit
        length; a zero or non-finite q is ignored. */
    virtual void setRotation(const QLQuat& rotation, bool update) = 0;

    /** Focus direction (degrees, azimuth positive to the right), off-focus level (dB, -24 to 0; 0 turns
        the focus off) and width (degrees, 40 to 140). */
    virtual void setFocusShape(float azimuth, float elevation, float offFocusLevel, float width,
                               bool update) = 0;

    /** Focuses where a listener turned by Euler angles (radians) looks. */
    virtual void setFocusOrientation(float pitch, float yaw, float roll, float offFocusLevel, float width,
                                     bool update) = 0;

    /** Focuses where a listener with this orientation looks; a zero or non-finite one leaves the focus
        unchanged. */
    virtual void setFocusOrientation(const QLQuat& orientation, float offFocusLevel, float width,
                                     bool update) = 0;

    /** Does nothing. */
    virtual void reserved() = 0;

    /** Shifts energy between the orders: 0.1 leaves them alone, more lifts order 0 and lowers the others
        (0.6 silences the second order), less does the opposite. */
    virtual void setEnvelopment(float envelopment, bool update) = 0;

    virtual std::int64_t getNumOutputChannels() const = 0;
    virtual std::int64_t getNumInputChannels() const = 0;

    /** Entry (row, column) of the combined matrix; 0 outside it. */
    virtual float getMatrixCoefficient(std::uint64_t row, std::uint64_t column) const = 0;
};

/** Owning-pointer form of QLN_CreateAmbiTransformation: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiTransformation>
CreateAmbiTransformationUPtr(CoreError& err, AmbisonicsFormat inputFormat, AmbisonicsFormat outputFormat,
                             float sampleRate, int bufferSize);

} // namespace QLN

/** Builds a transformation into format 5 or 7 from any format the converter turns into it. *err is 0 on
    success; -12 for another output format or an input that cannot be converted, -5 for sampleRate < 1,
    -6 for bufferSize <= 0, -10 when memory runs out (null is returned then). The caller deletes it. */
OMBRA_C_EXPORT QLN::AmbiTransformation* QLN_CreateAmbiTransformation(QLN::CoreError* err,
                                                                     QLN::AmbisonicsFormat inputFormat,
                                                                     QLN::AmbisonicsFormat outputFormat,
                                                                     float sampleRate, int bufferSize);
