#pragma once

#include "dsp/AudioBuffer.h"
#include "platform/Export.h"
#include "renderer/CoreError.h"
#include "renderer/Enumerations.h"

#include <memory>

namespace QLN
{

/** Converts an ambisonic signal from one format to another (channel order, normalisation and the hybrid
    formats' azimuth frame) and applies a gain per order on top. Supported formats are 0, 1, 2, 3, 4, 5
    and 7; each supported conversion maps every output channel to at most one input channel. */
class AmbiConverter
{
  public:
    virtual ~AmbiConverter() = default;

    /** Sets the conversion. Returns 0 at once when the three values equal the current ones. Returns -12
        and changes nothing when a format is not one of 0 to 5 and 7. A pair of such formats that has no
        conversion (anything to or from 0 other than 0 to 0, 1 to 3, 2 to 3 or 4, 3 to 2 or 4, ambiX to
        FuMa) also returns -12; the converter then outputs silence until a later call succeeds.
        reorderInput reads an 8-channel input in the order W, H2, H1, H7, H3, H4, H5, H6 when the output
        has more than 7 channels. Never throws. */
    virtual CoreError setConversion(AmbisonicsFormat from, AmbisonicsFormat to, bool reorderInput) = 0;

    /** Writes the conversion of numSamples samples of input into the output format's channels of output;
        further output channels are not touched. Returns 0, or 13 (and writes nothing) when a buffer has
        fewer channels than its format; numSamples is cut to the buffers' lengths. The input and output
        must be different buffers. Allocates nothing. */
    virtual CoreError process(const AudioBuffer<float>& input, AudioBuffer<float>& output,
                              int numSamples) = 0;

    /** Gain of the first order 10^(dB/20) and of the second order its square; W and the third order keep
        theirs. */
    virtual void setGainDecibels(float decibels) = 0;

    /** The formats of the current conversion (None before the first). */
    virtual AmbisonicsFormat getInputFormat() const = 0;
    virtual AmbisonicsFormat getOutputFormat() const = 0;
};

/** Owning-pointer form of QLN_CreateAmbiConverter: empty exactly when err is not 0. */
OMBRA_EXPORT std::unique_ptr<AmbiConverter> CreateAmbiConverterUPtr(CoreError& err, AmbisonicsFormat from,
                                                                    AmbisonicsFormat to, bool reorderInput);

} // namespace QLN

/** Builds a converter from one format to another. *err is 0 on success; -12 for a format or a pair that
    cannot be converted, -10 when memory runs out (null is returned then). The caller deletes it. */
OMBRA_C_EXPORT QLN::AmbiConverter* QLN_CreateAmbiConverter(QLN::CoreError* err, QLN::AmbisonicsFormat from,
                                                           QLN::AmbisonicsFormat to, bool reorderInput);
