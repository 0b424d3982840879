#include "decoders/DecoderRegistry.h"

namespace QLN
{

std::vector<DecoderEntry> builtinDecoders()
{
    std::vector<DecoderEntry> list;
    return list;
}

} // namespace QLN
