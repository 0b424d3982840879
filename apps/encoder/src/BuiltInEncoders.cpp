#include "BuiltInEncoders.h"

#include "BformatEncoder.h"
#include "GlaiveEncoder.h"
#include "OmbraEncoder.h"
#include "OpusAmbixEncoder.h"
#include "OpusMKVEncoder.h"
#include "OutputFormat.h"
#include "QlnEncoder.h"
#include "QuadBinaural.h"
#include "YouTubeEncoder.h"

#include <mutex>

namespace QLN::EncoderApp
{

void registerBuiltInEncoders()
{
    static std::once_flag once;
    std::call_once(
        once,
        []
        {
            // The suite's MP4: 360 degrees (full projection) and 180 degrees (half projection); the video
            // site's MP4 with first-order ambiX.
            registerEncoderFactory(1, [](Encoder::InitParams p) { return new OmbraEncoder(p, true); });
            registerEncoderFactory(14, [](Encoder::InitParams p) { return new OmbraEncoder(p, false); });
            registerEncoderFactory(2, [](Encoder::InitParams p) { return new YouTubeEncoder(p); });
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
