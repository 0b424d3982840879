// Fuzz target: the ".qln" decoder (header and WavPack stream) on arbitrary bytes in memory.

#include "FuzzDecoding.h"
#include "decoders/DecoderQln.h"
#include "streams/MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QLN::MemStream stream(data, 0, size);
    try
    {
        QLN::DecoderQln d(&stream, false, 64, 0.0f);
        QLN::fuzz::exercise(d, size % 53);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
