/*
 * Fills the output-format table by pairing format numbers with small functions that construct the
 * matching encoder. Several numbers share a class and differ only in a constructor argument, such
 * as the rate 44100 or 48000 for QlnEncoder.
 */
#include "BuiltInEncoders.h"

#include "BformatEncoder.h"
#include "GlaiveEncoder.h"
#include "OpusAmbixEncoder.h"
#include "OpusMKVEncoder.h"
#include "OutputFormat.h"
#include "QlnEncoder.h"
#include "QuadBinaural.h"

#include <mutex>

namespace QLN::EncoderApp
{

void registerBuiltInEncoders()
{
    static std::once_flag once;
    // A second call does nothing, and a concurrent one waits until the first has finished, so no
    // caller returns to a half-filled table.
    std::call_once(
        once,
        []
        {
            // The factories return plain pointers that the caller has to own;
            // runCommandLineEncode() puts the result into a unique_ptr at once.
            registerEncoderFactory(3, [](Encoder::InitParams p) { return new GlaiveEncoder(p); });
            registerEncoderFactory(4, [](Encoder::InitParams p)
                                   { return new BformatEncoder(p, AmbisonicsFormat::AmbixFirstOrder); });
            registerEncoderFactory(5, [](Encoder::InitParams p)
                                   { return new BformatEncoder(p, AmbisonicsFormat::FumaFirstOrder); });
            registerEncoderFactory(7, [](Encoder::InitParams p) { return new QlnEncoder(p, 44100); });
            registerEncoderFactory(8, [](Encoder::InitParams p) { return new QlnEncoder(p, 48000); });
            registerEncoderFactory(9, [](Encoder::InitParams p) { return new QuadBinaural(p); });
            registerEncoderFactory(10, [](Encoder::InitParams p) { return new OpusMKVEncoder(p, true); });
            registerEncoderFactory(11, [](Encoder::InitParams p) { return new OpusAmbixEncoder(p, true); });
            registerEncoderFactory(12, [](Encoder::InitParams p) { return new OpusMKVEncoder(p, false); });
            registerEncoderFactory(13, [](Encoder::InitParams p) { return new OpusAmbixEncoder(p, false); });
        });
}

} // namespace QLN::EncoderApp
