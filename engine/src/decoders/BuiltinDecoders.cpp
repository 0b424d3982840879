#include "decoders/DecoderRegistry.h"
#include "decoders/DecoderWav.h"

namespace QLN
{

namespace
{

/** The stream factories create their decoders with linear interpolation. */
constexpr int registryQuality = 1;

DecoderEntry waveEntry()
{
    DecoderEntry e;
    e.name = "wave";
    e.probe = &WavReader::probe;
    e.createFromStream = [](IOStream* stream, bool own, int blockSize, float rate) -> AudioFormatDecoder*
    { return new DecoderWav(stream, own, blockSize, rate, registryQuality); };
    return e;
}

} // namespace

std::vector<DecoderEntry> builtinDecoders()
{
    std::vector<DecoderEntry> list;
    list.push_back(waveEntry());
    return list;
}

} // namespace QLN
