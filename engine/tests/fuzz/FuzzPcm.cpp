// Fuzz target: the "pcm" blob decoder on arbitrary bytes in memory, and the registry's probing of them.

#include "FuzzDecoding.h"
#include "decoders/DecoderPcm.h"
#include "decoders/DecoderRegistry.h"
#include "streams/MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QLN::MemStream stream(data, 0, size);
    QLN::DecoderEntry found;
    QLN::DecoderRegistry::findDecoderFor(stream, found);
    if (stream.getPosition() != 0)
        __builtin_trap(); // every probe hands the stream back where it was
    for (float rate : {0.0f, 44100.0f})
    {
        stream.setPosition(0);
        try
        {
            QLN::DecoderPcm d(&stream, false, 64, rate);
            QLN::fuzz::exercise(d, size % 31);
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
