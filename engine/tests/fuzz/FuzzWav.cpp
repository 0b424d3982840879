// Fuzz target: the WAV decoder on arbitrary bytes in memory, at its own rate and resampled.

#include "FuzzDecoding.h"
#include "decoders/DecoderWav.h"
#include "streams/MemStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (float rate : {0.0f, 48000.0f})
    {
        QLN::MemStream stream(data, 0, size);
        try
        {
            QLN::DecoderWav d(&stream, false, 64, rate);
            QLN::fuzz::exercise(d, size % 97);
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
