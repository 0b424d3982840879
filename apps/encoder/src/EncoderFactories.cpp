#include "EncoderFactories.h"

#include "OmbraEncoder.h"
#include "OutputFormat.h"
#include "YouTubeEncoder.h"

namespace QLN::EncoderApp
{

void registerEncoderFactories()
{
    // The suite's MP4: 360 degrees (full projection) and 180 degrees (half projection).
    registerEncoderFactory(
        1, [](Encoder::InitParams params) -> Encoder* { return new OmbraEncoder(params, true); });
    registerEncoderFactory(
        14, [](Encoder::InitParams params) -> Encoder* { return new OmbraEncoder(params, false); });
    // The video site's MP4 with first-order ambiX.
    registerEncoderFactory(2,
                           [](Encoder::InitParams params) -> Encoder* { return new YouTubeEncoder(params); });
}

} // namespace QLN::EncoderApp
