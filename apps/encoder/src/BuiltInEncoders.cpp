#include "BuiltInEncoders.h"

#include "BformatEncoder.h"
#include "OutputFormat.h"
#include "QlnEncoder.h"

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
            registerEncoderFactory(4, [](Encoder::InitParams p)
                                   { return new BformatEncoder(p, AmbisonicsFormat::AmbixFirstOrder); });
            registerEncoderFactory(5, [](Encoder::InitParams p)
                                   { return new BformatEncoder(p, AmbisonicsFormat::FumaFirstOrder); });
            registerEncoderFactory(7, [](Encoder::InitParams p) { return new QlnEncoder(p, 44100); });
            registerEncoderFactory(8, [](Encoder::InitParams p) { return new QlnEncoder(p, 48000); });
        });
}

} // namespace QLN::EncoderApp
