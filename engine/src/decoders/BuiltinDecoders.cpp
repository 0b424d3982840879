#include "decoders/DecoderPcm.h"
#include "decoders/DecoderQln.h"
#include "decoders/DecoderRegistry.h"
#include "decoders/DecoderWav.h"

namespace QLN
{

namespace
{

/** A stream format whose factory creates its decoder with linear interpolation. */
template <typename Decoder>
DecoderEntry streamEntry(const char* name, bool (*probe)(IOStream&))
{
    DecoderEntry e;
    e.name = name;
    e.probe = probe;
    e.createFromStream = [](IOStream* stream, bool own, int blockSize, float rate) -> AudioFormatDecoder*
    { return new Decoder(stream, own, blockSize, rate, 1); };
    return e;
}

} // namespace

std::vector<DecoderEntry> builtinDecoders()
{
    std::vector<DecoderEntry> list;
    list.push_back(streamEntry<DecoderWav>("wave", &WavReader::probe));
    list.push_back(streamEntry<DecoderQln>("qln", &DecoderQln::probe));
    list.push_back(streamEntry<DecoderPcm>("pcm", &DecoderPcm::probe));
    return list;
}

} // namespace QLN
